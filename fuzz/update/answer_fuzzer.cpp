// The update service's answer: reading it never crashes, every result is one of
// the documented codes, and a version that reaches the installer's file name
// never leaves the updates folder.

#include "client/update/version_answer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (bool silent : {false, true}) {
        const update::TVersionResult r = update::EvaluateVersionAnswer(body, silent);
        switch (r.result) {
        case update::kQueryFailed:
        case update::kNewer:
        case update::kMemberMissing:
        case update::kUpToDate:
        case update::kClientNewer:
        case update::kErrorStatus:
        case update::kNoStatus:
            break;
        default:
            std::abort();
        }
        if (r.result != update::kNewer)
            continue;
        (void)update::OfferText(true, r.newVersion, r.changelogLink, true);
        const QString file =
            update::InstallerFileName(QStringLiteral("/u"), r.newVersion, QStringLiteral("D"));
        if (!file.isEmpty() &&
            (file.indexOf(QLatin1Char('/'), 3) >= 0 || file.startsWith(QLatin1String("/u/."))))
            std::abort();
    }
    return 0;
}
