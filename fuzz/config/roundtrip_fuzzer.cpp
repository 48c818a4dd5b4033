// Configuration files from the fuzzer: a load + save + load round trip through a
// real file keeps what was saved. Each input costs two loads and one save with
// its sync, so this target runs far fewer inputs per second than the INI
// document target; the parser itself is fuzzed there.
#include "client/config/U_parameter.h"
#include "fuzz/config/config_fuzz.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

namespace {

using configfuzz::check;
using configfuzz::oneLine;

// Saving syncs the file to disk; a memory file system keeps that cheap.
QTemporaryDir& workDir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/dv-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/dv-fuzz-XXXXXX"));
    return dir;
}

void configurationRoundTrip(const QByteArray& data) {
    const QString file = workDir().filePath(QStringLiteral("Dravik.INI"));
    {
        QFile f(file);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    tGlobal g;
    g.ApplicationDataPath = workDir().path();
    tServerList servers;
    LoadConfiguration(g, servers, file);
    check(SaveConfiguration(g, servers, file));
    tGlobal g2;
    g2.ApplicationDataPath = workDir().path();
    tServerList servers2;
    LoadConfiguration(g2, servers2, file);
    // What was saved comes back, as a single line (a value read with a line
    // break in it is written with a blank instead).
    check(g2.lastSelectedServer == oneLine(g.lastSelectedServer));
    check(g2.proxy_name == oneLine(g.proxy_name));
    check(g2.port == g.port);
    check(g2.VCOM1.port == oneLine(g.VCOM1.port));
    for (size_t n = 0; n < servers.size(); ++n) {
        const QString name = oneLine(servers[n].name);
        const QString host = oneLine(servers[n].servername);
        if (name.isEmpty() || (n == 0 && host.isEmpty()))
            continue;
        check(servers2[n].name == name);
        check(servers2[n].servername == host);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 64 * 1024)
        return 0;
    configurationRoundTrip(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)));
    return 0;
}
