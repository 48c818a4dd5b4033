// Configuration files and scrambled values from the fuzzer: the INI document must
// reproduce the input byte for byte, a load + save + load round trip must keep what was saved,
// and unscrambling must never fail in any other way than an empty result.
#include "client/config/U_inifile.h"
#include "client/config/U_parameter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Saving syncs the file to disk; a memory file system keeps that cheap.
QTemporaryDir& workDir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/dv-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/dv-fuzz-XXXXXX"));
    return dir;
}

QString oneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

void iniDocument(const QByteArray& data) {
    TIniFile ini;
    ini.Parse(data);
    check(ini.Text() == data);

    // Writing a value taken from the input and reading it back.
    const QString value = QString::fromUtf8(data.left(64));
    ini.WriteString(QStringLiteral("GENERAL"), QStringLiteral("fuzz_key"), value);
    TIniFile back;
    back.Parse(ini.Text());
    check(back.ReadString(QStringLiteral("general"), QStringLiteral("FUZZ_KEY"), QString()) ==
          oneLine(value));
    back.DeleteKey(QStringLiteral("GENERAL"), QStringLiteral("fuzz_key"));
    check(!back.ValueExists(QStringLiteral("GENERAL"), QStringLiteral("fuzz_key")));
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

void scrambled(const QByteArray& data) {
    const QString key = QString::fromUtf8(kDefaultScrambleKey);
    const QString stored = QString::fromLatin1(data);
    const QString clear = UnscrambleText(stored, key);
    // A value that reads as a text is that text's stored form, or its other form.
    if (!clear.isEmpty())
        check(UnscrambleText(ScrambleText(clear, key), key) == clear);
    if (!clear.isEmpty() && !stored.startsWith(QLatin1String(kScrambleUtf8Marker)))
        check(ScrambleText(clear, key) == stored);
    // Any text (valid UTF-16 from UTF-8 input) reads back unchanged.
    const QString text = QString::fromUtf8(data);
    check(UnscrambleText(ScrambleText(text, key), key) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    iniDocument(data);
    configurationRoundTrip(data);
    scrambled(data);
    return 0;
}
