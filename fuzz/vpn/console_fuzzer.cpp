// Console bytes through the line splitter, the state rules and the step
// machine; and OpenVPN's quoting: any single-line value quoted comes back as
// exactly that one token.
#include "client/vpn/connect_steps.h"
#include "client/vpn/mgmt_console_rules.h"
#include "client/vpn/portal_request.h"
#include "platform/linux/launcher/protocol/ovpn_quote.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte is kept apart as flags; the rest is both the console text and the value for
    // the quoting checks.
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const uint8_t flagsByte = data[0];

    ovpn::TLineSplitter splitter(2048, true);
    tOVPN st;
    // Bits 0, 1 and 2 of the first byte set the three console flags.
    ovpn::TConsoleFlags flags{(flagsByte & 1) != 0, (flagsByte & 2) != 0, (flagsByte & 4) != 0};
    ovpn::TConnectSteps steps;
    for (const QString& line : splitter.Feed(bytes)) {
        const Tovpn_status before = st.state;
        ovpn::ApplyConsoleLine(st, flags, line);
        // After every line the state and the last error must stay no higher than
        // top_HTTPPROXY_RECONNECTING and teop_TLS_FAILURE.
        if (st.state > top_HTTPPROXY_RECONNECTING || st.lasterror > teop_TLS_FAILURE)
            std::abort();
        // The step machine observes only changes of state, while Perform runs on every line.
        if (st.state != before)
            steps.Observe(st.state);
        steps.Perform(st.state);
    }

    const QString value = QString::fromUtf8(bytes);
    const auto quoted = ovpn::QuoteArg(value);
    // Quoting must fail exactly for values with a line break or NUL, and succeed for every other
    // value.
    if (quoted.has_value() == ovpn::HasLineBreakOrNul(value))
        std::abort();
    if (quoted) {
        // Behind a dummy first word, the quoted value must come back as the second of two tokens,
        // equal to the value.
        const auto tokens =
            ovpn::TokenizeLine(QStringLiteral("x ") + *quoted, ovpn::TTokenizeOptions{false, 0});
        if (!tokens || tokens->size() != 2 || tokens->at(1).text != value)
            std::abort();
    }
    (void)ovpn::TokenizeLine(value, ovpn::TTokenizeOptions{});

    QString ret;
    (void)ovpn::SplitPortalAnswer(value, ret);
    (void)ovpn::BodyAsLines(bytes);
    const QString encoded = ovpn::EncodeQueryValue(value);
    // The encoded value may hold only printable ASCII other than space, '&', '#' and '='.
    for (const QChar c : encoded)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('&') || c == QLatin1Char('#') ||
            c == QLatin1Char('='))
            std::abort();
    return 0;
}
