/*
 * Turns the option string of a start-up message into a TLaunchOptions and refuses the whole string
 * on the first problem. The string is split with OpenVPN's quoting rules (no comments, tokens up
 * to 4096 bytes). Each unquoted token starting with "--" opens an option, whose values are the
 * following tokens up to the next "--" token. Every option is checked for repeats, control
 * characters, value count and its own value rules before it is stored. The required options are
 * checked once all tokens are used.
 */
#include "platform/linux/launcher/launcher_options.h"

#include "platform/linux/launcher/protocol/ovpn_quote.h"

#include <QSet>

namespace launcher {

namespace {

// Sets the message when error is non-null and always returns false, so a check can end with one
// return.
bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// At most five ASCII digits, then 1 to 65535: "0" and "65536" fail, "+80" fails the digit check
// although toInt would accept it, and "00080" passes as 80.
bool isPort(const QString& v) {
    if (v.isEmpty() || v.size() > 5)
        return false;
    for (const QChar c : v)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int n = v.toInt();
    return n >= 1 && n <= 65535;
}

// A host name or address: letters, digits, '.', '-', ':' (IPv6), '_'; not
// beginning with '-'.
bool isHost(const QString& v) {
    // 253 is the longest textual DNS name.
    if (v.isEmpty() || v.size() > 253 || v.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : v) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
              u == '-' || u == ':' || u == '_'))
            return false;
    }
    return true;
}

// Only C0 characters and DEL are tested here; line breaks and NUL were already refused for the
// whole string.
bool hasControl(const QString& v) {
    for (const QChar c : v)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

} // namespace

std::optional<TLaunchOptions> ParseLaunchOptions(const QString& options, QString* error) {
    if (ovpn::HasLineBreakOrNul(options)) {
        fail(error, QStringLiteral("options contain a line break or NUL"));
        return std::nullopt;
    }
    ovpn::TTokenizeOptions topt;
    topt.allowComments = false;
    topt.maxTokenBytes = 4096;
    QString why;
    const auto tokens = ovpn::TokenizeLine(options, topt, &why);
    if (!tokens) {
        fail(error, QStringLiteral("options cannot be parsed: ") + why);
        return std::nullopt;
    }

    TLaunchOptions out;
    QSet<QString> seen;
    qsizetype i = 0;
    const qsizetype n = tokens->size();
    while (i < n) {
        const ovpn::TToken& opt = tokens->at(i);
        // A quoted token in option position is refused even when its text starts with "--", so
        // every option name comes from an unquoted token and the first token must be an option.
        if (opt.quoted || !opt.text.startsWith(QLatin1String("--"))) {
            fail(error, QStringLiteral("expected an option, found '%1'").arg(opt.text));
            return std::nullopt;
        }
        const QString name = opt.text.mid(2);
        QStringList values;
        qsizetype j = i + 1;
        while (j < n && !(tokens->at(j).text.startsWith(QLatin1String("--")))) {
            values.append(tokens->at(j).text);
            ++j;
        }
        // A quoted value that begins with "--" would still be read by OpenVPN as
        // an option of its own: it ends the values here and is refused below as
        // an unknown or misplaced option.
        i = j;
        // Repeats are refused by name, so "--port 1 --port 2" fails before either value is looked
        // at.
        if (seen.contains(name)) {
            fail(error, QStringLiteral("option --%1 given twice").arg(name));
            return std::nullopt;
        }
        seen.insert(name);
        for (const QString& v : values)
            if (hasControl(v)) {
                fail(error, QStringLiteral("option --%1 has a control character in a value").arg(name));
                return std::nullopt;
            }
        // On a count mismatch this records a message such as "option --port takes 1 value(s), got
        // 2" and yields false.
        auto arity = [&](int count) {
            if (values.size() == count)
                return true;
            return fail(error, QStringLiteral("option --%1 takes %2 value(s), got %3")
                                   .arg(name)
                                   .arg(count)
                                   .arg(values.size()));
        };

        if (name == QLatin1String("config")) {
            if (!arity(1))
                return std::nullopt;
            if (values[0].isEmpty()) {
                fail(error, QStringLiteral("option --config names no file"));
                return std::nullopt;
            }
            out.config = values[0];
        } else if (name == QLatin1String("remote")) {
            if (!arity(1))
                return std::nullopt;
            if (!isHost(values[0])) {
                fail(error,
                     QStringLiteral("option --remote: '%1' is not a host name or address").arg(values[0]));
                return std::nullopt;
            }
            out.remote = values[0];
        } else if (name == QLatin1String("port")) {
            if (!arity(1))
                return std::nullopt;
            if (!isPort(values[0])) {
                fail(error, QStringLiteral("option --port: '%1' is not a port").arg(values[0]));
                return std::nullopt;
            }
            out.port = values[0];
        } else if (name == QLatin1String("proto")) {
            if (!arity(1))
                return std::nullopt;
            if (values[0] != QLatin1String("tcp-client") && values[0] != QLatin1String("udp")) {
                fail(error, QStringLiteral("option --proto: '%1' is not allowed").arg(values[0]));
                return std::nullopt;
            }
            out.proto = values[0];
        } else if (name == QLatin1String("http-proxy")) {
            if (!arity(3))
                return std::nullopt;
            if (!isHost(values[0]) || !isPort(values[1]) || values[2] != QLatin1String("auto")) {
                fail(error, QStringLiteral("option --http-proxy must be <host> <port> auto"));
                return std::nullopt;
            }
            out.useProxy = true;
            out.proxyHost = values[0];
            out.proxyPort = values[1];
        } else if (name == QLatin1String("log-append")) {
            // The value is not checked here. An empty one means no log; PlanStart decides where a
            // non-empty one may lie.
            if (!arity(1))
                return std::nullopt;
            out.logFile = values[0];
        } else if (name == QLatin1String("ip-win32")) {
            if (!arity(1))
                return std::nullopt;
        } else if (name == QLatin1String("tls-cipher")) {
            if (!arity(1))
                return std::nullopt;
            if (values[0].isEmpty()) {
                fail(error, QStringLiteral("option --tls-cipher is empty"));
                return std::nullopt;
            }
            out.tlsCipher = values[0];
        } else if (name == QLatin1String("management")) {
            if (!arity(3))
                return std::nullopt;
            // Only the port is kept; PlanStart supplies the password source itself.
            if (values[0] != QLatin1String("127.0.0.1") || !isPort(values[1]) ||
                values[2] != QLatin1String("stdin")) {
                fail(error, QStringLiteral("option --management must be 127.0.0.1 <port> stdin"));
                return std::nullopt;
            }
            out.managementPort = values[1];
        } else {
            fail(error, QStringLiteral("option --%1 is not allowed").arg(name));
            return std::nullopt;
        }
    }
    // With no tokens at all, the first option reported missing is --config.
    for (const char* required : {"config", "remote", "port", "proto", "management"}) {
        if (!seen.contains(QLatin1String(required))) {
            fail(error, QStringLiteral("option --%1 is missing").arg(QLatin1String(required)));
            return std::nullopt;
        }
    }
    return out;
}

} // namespace launcher
