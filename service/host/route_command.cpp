/*
 * Checks a "route" command line word by word, turns it into arguments for the route program, runs
 * that through a TRouteRunner with a time limit and converts the output for the reply. StrToIntDef
 * is the number reader that CheckIPValid and MaskPrefixLength build on. ValidateRouteCommand
 * collects every failure as a log line instead of stopping at the first. StartRouteCMD either logs
 * those lines or runs the program and logs its result.
 */
#include "service/host/route_command.h"

#include "service/host/log_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace route {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

int StrToIntDef(const QString& text, int def) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only leading spaces are skipped; tabs and trailing blanks make the text fail and give def.
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    // The sign comes before the hex prefix "$", "x", "X" or "0x": "-$10" gives -16.
    if (i < n &&
        (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // Empty text, or a sign or prefix with no digits after it, gives def.
    if (i >= n)
        return def;
    if (hex) {
        uint32_t v = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            // The shift guard rejects a ninth significant hex digit: "$100000000" gives def.
            if (d < 0 || v > (std::numeric_limits<uint32_t>::max() >> 4))
                return def;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        // Hex values wrap into 32 bits: "$FFFFFFFF" gives -1 and "$80000000" gives the smallest
        // int.
        const int32_t s = static_cast<int32_t>(v);
        return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(s)) : s;
    }
    int64_t v = 0;
    // The negative limit is one larger so that "-2147483648" is accepted; one more digit gives
    // def.
    const int64_t limit = negative ? int64_t(std::numeric_limits<int32_t>::max()) + 1
                                   : int64_t(std::numeric_limits<int32_t>::max());
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return def;
        v = v * 10 + (u - '0');
        if (v > limit)
            return def;
    }
    return static_cast<int>(negative ? -v : v);
}

namespace {

// The four parts of the dotted-form test: split at the first three dots.
bool splitDotted(const QString& text, QString parts[4]) {
    qsizetype from = 0;
    for (int k = 0; k < 3; ++k) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'), from);
        if (dot < 0)
            return false;
        // Split at the first three dots; the fourth part keeps any further dots, so "1.2.3.4.5"
        // yields "4.5", which then fails as a number.
        parts[k] = text.mid(from, dot - from);
        from = dot + 1;
    }
    parts[3] = text.mid(from);
    return true;
}

} // namespace

bool CheckIPValid(const QString& text) {
    QString parts[4];
    if (!splitDotted(text, parts))
        return false; // a missing dot leaves a part empty
    for (const QString& p : parts)
        if (StrToIntDef(p, -1) == -1)
            return false;
    return true;
}

std::optional<int> MaskPrefixLength(const QString& mask) {
    QString parts[4];
    if (!splitDotted(mask, parts))
        return std::nullopt;
    uint32_t bits = 0;
    for (const QString& p : parts) {
        const int v = StrToIntDef(p, -1);
        if (v < 0 || v > 255)
            return std::nullopt;
        bits = (bits << 8) | static_cast<uint32_t>(v);
    }
    // Contiguous: the inverted mask plus one is a power of two (or zero).
    const uint32_t inv = ~bits;
    if ((inv & (inv + 1)) != 0)
        return std::nullopt;
    int prefix = 0;
    for (uint32_t b = bits; b & 0x80000000u; b <<= 1)
        ++prefix;
    return prefix;
}

TRouteValidation ValidateRouteCommand(const QString& cmdline) {
    TRouteValidation v;
    // Views, not copies: a line of 2048 bytes can hold a thousand words, of
    // which only the first six are ever looked at.
    const QList<QStringView> views = QStringView(cmdline).split(u' ');
    QStringList words;
    words.reserve(std::min<qsizetype>(views.size(), 6));
    for (qsizetype i = 0; i < views.size() && i < 6; ++i)
        words << views[i].toString();
    bool ok = true;
    auto fail = [&](const QString& line) {
        v.logLines << line;
        ok = false;
    };
    const qsizetype count = views.size();
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        const QString shown = logtext::Escape(w);
        // Words 2 and 5 must be IP addresses; word 4 must also be a contiguous netmask. Words past
        // the sixth are only counted.
        switch (i) {
        case 0:
            if (w != QLatin1String("route"))
                fail(QStringLiteral("[StartRouteCMD], invalid route cmd (%1)").arg(shown));
            break;
        case 1:
            if (w != QLatin1String("add") && w != QLatin1String("delete"))
                fail(QStringLiteral("[StartRouteCMD], invalid route action cmd (%1)").arg(shown));
            break;
        case 3:
            if (w != QLatin1String("mask"))
                fail(QStringLiteral("[StartRouteCMD], invalid mask cmd (%1)").arg(shown));
            break;
        default:
            if (!CheckIPValid(w)) {
                fail(QStringLiteral("[StartRouteCMD], invalid IP (%1)").arg(shown));
            } else if (i == 4) {
                const std::optional<int> prefix = MaskPrefixLength(w);
                if (!prefix)
                    fail(QStringLiteral("[StartRouteCMD], invalid netmask, not a prefix (%1)").arg(shown));
                else
                    v.prefixLength = *prefix;
            }
            break;
        }
    }
    // The count covers all split words, so a trailing blank adds an empty seventh word and fails
    // the line.
    if (count != 6)
        fail(QStringLiteral("[StartRouteCMD], invalid route cmd elements (%1)").arg(count));
    v.valid = ok;
    // The fields are filled only for a valid line, so an invalid result has empty addresses.
    if (ok) {
        v.action = words[1];
        v.destination = words[2];
        v.netmask = words[4];
        v.gateway = words[5];
    }
    return v;
}

QStringList RouteProgramArguments(const TRouteValidation& v) {
    return {QString::fromLatin1(kRouteProgram),
            QStringLiteral("route"),
            v.action == QLatin1String("add") ? QStringLiteral("add") : QStringLiteral("del"),
            v.destination + QLatin1Char('/') + QString::number(v.prefixLength),
            QStringLiteral("via"),
            v.gateway};
}

QString RouteOutputText(const QByteArray& output) {
    QByteArray bytes = output;
    // NUL bytes are dropped before any other conversion.
    bytes.replace('\0', QByteArray());
    QByteArray out;
    out.reserve(bytes.size() + 16);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // A bare LF becomes CR LF while an existing CR LF stays as it is: "a\nb\r\n" gives
        // "a\r\nb\r\n".
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out.append('\r');
        out.append(c);
    }
    return QString::fromUtf8(out);
}

TRouteCommand::TRouteCommand(LogFn log, TRouteRunner& runner, int timeLimitMs)
    : log_(std::move(log)), runner_(runner), timeLimitMs_(timeLimitMs) {}

bool TRouteCommand::StartRouteCMD(const QString& _cmdline, QString& _resstr) {
    // Cleared first, so every early return leaves an empty result text.
    _resstr.clear();
    const TRouteValidation v = ValidateRouteCommand(_cmdline);
    if (!v.valid) {
        for (const QString& line : v.logLines)
            log_(line);
        // The per-word lines were escaped during validation; the full line is escaped here too.
        log_(QStringLiteral("[StartRouteCMD], invalid cmd (%1)").arg(logtext::Escape(_cmdline)));
        return false;
    }

    const QString systemPath = QString::fromLatin1(kSystemPath);
    const QString windowsPath = QString::fromLatin1(kWindowsPath);
    // Logged without escaping: a valid line holds only the checked words, and a control character
    // in any of them fails validation.
    log_(QStringLiteral("[StartRouteCMD], ") + _cmdline);
    const TRouteRunResult r = runner_.Run(RouteProgramArguments(v), timeLimitMs_);
    // The output is converted before the outcome is checked, so even a timed-out run returns what
    // the program wrote.
    _resstr = RouteOutputText(r.output);

    auto logFolders = [&] {
        log_(QStringLiteral("[StartRouteCMD], Systempath :") + systemPath);
        log_(QStringLiteral("[StartRouteCMD], WindowsPath :") + windowsPath);
    };
    if (!r.started) {
        log_(QStringLiteral("[StartRouteCMD], failure :") + r.error);
        logFolders();
        return false;
    }
    if (r.timedOut) {
        log_(QStringLiteral("[StartRouteCMD], failure :route program did not end within %1 ms and was killed")
                 .arg(timeLimitMs_));
        log_(QStringLiteral("[StartRouteCMD], Result:\r\n") + _resstr);
        logFolders();
        return false;
    }
    log_(QStringLiteral("[StartRouteCMD], Result:\r\n") + _resstr);
    logFolders();
    log_(QStringLiteral("[StartRouteCMD], Handle :1"));
    return true;
}

} // namespace route
