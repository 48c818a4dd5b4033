// Page input from the fuzzer: the form POST tests, the console command table,
// the form report parser and the device configuration download names must
// answer any text without crashing, and keep their promises: a download stays
// in its folder, a script literal stays one literal, a logged address keeps no
// password value.
#include "client/browser/browser_log.h"
#include "client/browser/browser_rules.h"
#include "client/browser/form_report.h"
#include "client/browser/form_rules.h"
#include "client/browser/page_scripts.h"
#include "client/browser/portal_commands.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    for (const char* version : {"1", "2"}) {
        browser::TFormPostInput in;
        in.body = text;
        in.serverVersion = QString::fromLatin1(version);
        in.disablePolling = true;
        in.workingPassword = QStringLiteral("pw");
        const browser::TFormPostDecision d = browser::DecideFormPost(in);
        if (d.displayErrorText)
            check(d.cancel && d.reloadPortal);
    }

    for (const browser::TConsoleMatch& m : browser::MatchConsoleCommands(text))
        check(m.address.size() <= text.size() && m.port.size() <= text.size());

    browser::TFormReport report;
    browser::ParseFormReport(text, QStringLiteral("0123456789abcdef0123456789abcdef"), report);

    if (const auto unit = browser::ParseToUnitNavigation(QStringLiteral("GET"), text)) {
        const QString folder = QStringLiteral("/data/dl");
        const QString path = browser::UnitConfigFilePath(folder, *unit, text);
        check(path.startsWith(folder + QLatin1Char('/')));
        check(!path.mid(folder.size() + 1).contains(QLatin1Char('/')));
        check(path.mid(folder.size() + 1) != QLatin1String(".."));
    }

    const QString literal = browser::JsStringLiteral(text);
    check(literal.startsWith(QLatin1Char('\'')) && literal.endsWith(QLatin1Char('\'')));
    const QString inner = literal.mid(1, literal.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        check(c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('<'));
        if (c == QLatin1Char('\\')) {
            ++i; // an escape: the next character is part of it
            continue;
        }
        check(c != QLatin1Char('\''));
    }

    const QString logged = browser::RedactUrl(QStringLiteral("http://h/?password=") + text);
    check(!logged.contains(QLatin1String("password=")) ||
          logged.startsWith(QLatin1String("http://h/?password=***")));
    return 0;
}
