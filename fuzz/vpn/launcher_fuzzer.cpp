// Launcher requests and replies: decoding a message, the option allow-list,
// and the client's reading of a reply. Whatever a peer sends, nothing crashes,
// and an accepted option string holds only values OpenVPN reads as values.
#include "platform/linux/launcher/launcher_options.h"
#include "platform/linux/launcher/protocol/launcher_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)ovpn::ParseLauncherReply(bytes);
    const auto req = ovpn::DecodeLauncherRequest(bytes);
    if (req && req->kind == ovpn::TLauncherRequestKind::Startup) {
        if (req->startup.stdinText.contains(QChar(0x0A)))
            std::abort();
        const auto opts = launcher::ParseLaunchOptions(req->startup.options);
        if (opts) {
            for (const QString& v : {opts->config, opts->remote, opts->port, opts->proto, opts->proxyHost,
                                     opts->proxyPort, opts->logFile, opts->tlsCipher, opts->managementPort}) {
                if (v.startsWith(QLatin1String("--")))
                    std::abort();
                for (const QChar c : v)
                    if (c.unicode() < 0x20)
                        std::abort();
            }
            if (opts->config.isEmpty() || opts->managementPort.isEmpty())
                std::abort();
        }
    }
    // The client's encoder and the launcher's decoder agree.
    const QString text = QString::fromUtf8(bytes).remove(QChar(0)).remove(QChar(0x0A)).remove(QChar(0x0D));
    const auto round = ovpn::DecodeLauncherRequest(
        ovpn::EncodeStartupMessage({QStringLiteral("/w"), text, QStringLiteral("pw")}));
    if (!text.contains(QChar(0xFFFD)) && (!round || round->startup.options != text))
        std::abort();
    return 0;
}
