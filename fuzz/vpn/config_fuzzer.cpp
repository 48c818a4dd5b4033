// The configuration check: any file content is either refused or turned into
// a copy that passes the check again unchanged (so OpenVPN reads exactly what
// was checked).
#include "platform/linux/launcher/ovpn_config_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const launcher::TReferencedFileReader reader = [](const QString& path,
                                                      QString*) -> std::optional<QByteArray> {
        if (path.contains(QLatin1Char('x')))
            return std::nullopt;
        return QByteArray("-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n");
    };
    const launcher::TConfigCheckResult r = launcher::CheckAndRewriteConfig(bytes, reader);
    if (!r.ok)
        return 0;
    const launcher::TConfigCheckResult again = launcher::CheckAndRewriteConfig(r.text, reader);
    if (!again.ok || again.text != r.text)
        std::abort();
    return 0;
}
