/*
 * Splits a line into tokens with OpenVPN's quoting rules and produces quoted values that split
 * back into the same single token. TokenizeLine runs a four-state machine over the characters plus
 * a virtual trailing NUL, with a pending-backslash flag. QuoteArg and QuoteArgIfNeeded escape only
 * backslash and double quote, which is all the tokenizer needs inside "...". Both quoting
 * functions refuse values that HasLineBreakOrNul flags.
 */
#include "platform/linux/launcher/protocol/ovpn_quote.h"

namespace ovpn {

namespace {

// NUL counts as a blank so that the virtual NUL at the end of the line closes an unquoted token.
bool isBlank(QChar c) {
    // OpenVPN's space(): the terminating NUL or isspace() in the C locale.
    const char16_t u = c.unicode();
    return u == 0 || u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Initial lies between tokens; the other states are inside a bare token, a "..." token or a '...'
// token.
enum class State { Initial, Unquoted, Quoted, SingleQuoted };

} // namespace

bool HasLineBreakOrNul(const QString& value) {
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n' || u == 0)
            return true;
    }
    return false;
}

std::optional<QList<TToken>> TokenizeLine(const QString& line, const TTokenizeOptions& options,
                                          QString* error) {
    // Real NULs are refused here, so the only NUL the loop sees is the virtual one at index
    // line.size().
    if (line.contains(QChar(0))) {
        setError(error, QStringLiteral("NUL character"));
        return std::nullopt;
    }
    QList<TToken> tokens;
    State state = State::Initial;
    bool backslash = false;
    QString parm;
    // Records whether the current token began with a quote; an empty "" still yields a token,
    // marked quoted.
    bool quoted = false;

    // The loop also visits the terminating NUL, which ends an unquoted token.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const QChar in = i < line.size() ? line.at(i) : QChar(0);
        QChar out;
        bool haveOut = false;
        bool done = false;

        // Outside '...', a backslash only sets the flag; the next character is then taken
        // literally and checked below.
        if (!backslash && in == QLatin1Char('\\') && state != State::SingleQuoted) {
            backslash = true;
            continue;
        }
        switch (state) {
        case State::Initial:
            if (!isBlank(in)) {
                if (in == QLatin1Char(';') || in == QLatin1Char('#')) {
                    if (!options.allowComments) {
                        setError(error, QStringLiteral("comment character at the start of a token"));
                        return std::nullopt;
                    }
                    // Jumping past the end also skips the virtual NUL, so the tokens before the
                    // comment are returned as they are.
                    i = line.size() + 1; // the rest of the line is a comment
                    continue;
                }
                if (!backslash && in == QLatin1Char('"')) {
                    state = State::Quoted;
                    quoted = true;
                } else if (!backslash && in == QLatin1Char('\'')) {
                    state = State::SingleQuoted;
                    quoted = true;
                } else {
                    out = in;
                    haveOut = true;
                    state = State::Unquoted;
                    quoted = false;
                }
            }
            break;
        case State::Unquoted:
            if (!backslash && isBlank(in))
                done = true;
            else {
                out = in;
                haveOut = true;
            }
            break;
        case State::Quoted:
            // A closing quote ends the token at once, and the next character starts a new token,
            // so "a"b gives "a" and "b".
            if (!backslash && in == QLatin1Char('"'))
                done = true;
            else {
                out = in;
                haveOut = true;
            }
            break;
        case State::SingleQuoted:
            if (in == QLatin1Char('\''))
                done = true;
            else {
                out = in;
                haveOut = true;
            }
            break;
        }
        // Only a backslash, a double quote or a blank may follow a backslash, so a\b is refused. A
        // backslash at the very end of a bare token escapes the virtual NUL. That NUL passes this
        // check as a blank but leaves the state Unquoted, so the line is refused below as residual
        // state.
        if (backslash && haveOut) {
            const char16_t u = out.unicode();
            if (!(u == '\\' || u == '"' || isBlank(out))) {
                setError(error, QStringLiteral("bad backslash usage"));
                return std::nullopt;
            }
        }
        backslash = false;
        // The terminating NUL is never stored; inside quotes it means the quote
        // was not closed, which is reported below.
        if (haveOut && i < line.size())
            parm.append(out);
        // The limit counts UTF-8 bytes, so 128 two-byte characters (256 bytes) already exceed 255.
        if (options.maxTokenBytes > 0 && parm.toUtf8().size() > options.maxTokenBytes) {
            setError(error, QStringLiteral("token longer than %1 bytes").arg(options.maxTokenBytes));
            return std::nullopt;
        }
        if (done) {
            tokens.append(TToken{parm, quoted});
            parm.clear();
            quoted = false;
            state = State::Initial;
        }
    }
    // An open quote at the end means the virtual NUL was taken as content rather than as a
    // terminator.
    if (state == State::Quoted || state == State::SingleQuoted) {
        setError(error, QStringLiteral("no closing quotation"));
        return std::nullopt;
    }
    if (state != State::Initial) {
        setError(error, QStringLiteral("residual parse state"));
        return std::nullopt;
    }
    return tokens;
}

std::optional<QString> QuoteArg(const QString& value) {
    if (HasLineBreakOrNul(value))
        return std::nullopt;
    QString out;
    out.reserve(value.size() + 2);
    out.append(QLatin1Char('"'));
    for (const QChar c : value) {
        // a"b\c becomes "a\"b\\c", which TokenizeLine reads back as the single token a"b\c.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    out.append(QLatin1Char('"'));
    return out;
}

std::optional<QString> QuoteArgIfNeeded(const QString& value) {
    if (HasLineBreakOrNul(value))
        return std::nullopt;
    // An empty value would vanish between blanks, so it becomes an explicit "" token.
    if (value.isEmpty())
        return QStringLiteral("\"\"");
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // The plain set holds no blank, quote, backslash, '#' or ';', so an unquoted value can
        // neither split nor begin a comment. Any other character, including every non-ASCII one,
        // sends the whole value to QuoteArg.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '.' || u == '_' || u == '-' || u == ':' || u == '/' || u == '@' || u == '+' ||
                           u == '=' || u == ',' || u == '!' || u == '%';
        if (!plain)
            return QuoteArg(value);
    }
    return value;
}

} // namespace ovpn
