// Bytes from the fuzzer as a proxy's answer, a probe reply and a command line:
// every parser gives a result in its documented range and never fails
// otherwise.
#include "client/connection/ovpn_probe.h"
#include "client/connection/proxy_probe.h"
#include "client/shell/prg_commandline.h"

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const int status = reach::HttpStatusFromAnswer(bytes);
    check(status == -1 || status == -2 || (status >= 100 && status <= 999));
    // A complete first line always decides.
    if (bytes.indexOf('\n') >= 0)
        check(status != -1);

    const bool reply = reach::IsOvpnProbeReply(bytes);
    check(!reply || (bytes.size() >= 3 && static_cast<unsigned char>(bytes[1]) == 26));

    const QString text = QString::fromUtf8(bytes);
    const QStringList args = text.split(QLatin1Char('\n'));
    const TPrgCommandLine cmd = ParsePrgCommandLine(args);
    check(cmd.PRGCMD_starttype == PrgStartType(cmd.PRGCMD_User, cmd.PRGCMD_server));
    const int port = ParseDebugPort(args);
    check(port >= 0 && port <= 65535);

    // A request is built only for a host that cannot add a header line.
    const QByteArray req = reach::ProxyProbeRequest(text, 443, text, text);
    if (!req.isEmpty())
        check(req.count("\r\n\r\n") == 1 && req.endsWith("\r\n\r\n"));
    return 0;
}
