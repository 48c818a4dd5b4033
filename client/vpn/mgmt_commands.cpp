/*
 * Checks credential values and builds the two console lines that send them, quoting the type and
 * the values with QuoteArg.
 */
#include "client/vpn/mgmt_commands.h"

#include "platform/linux/launcher/protocol/ovpn_quote.h"

namespace ovpn {

bool CredentialValueAcceptable(const QString& value, QString* error) {
    if (HasLineBreakOrNul(value)) {
        if (error)
            *error = QStringLiteral("contains a line break or NUL character");
        return false;
    }
    // The limit counts UTF-8 bytes, not characters: 128 two-byte characters make 256 bytes and are
    // refused.
    if (value.toUtf8().size() > kMaxConsoleValueBytes) {
        if (error)
            *error = QStringLiteral("longer than %1 bytes").arg(kMaxConsoleValueBytes);
        return false;
    }
    return true;
}

std::optional<std::pair<QString, QString>> BuildCredentialCommands(const QString& type, const QString& user,
                                                                   const QString& password, QString* error) {
    // The user name is checked before the password, so only the first failing value is reported,
    // prefixed with its role.
    QString why;
    if (!CredentialValueAcceptable(user, &why)) {
        if (error)
            *error = QStringLiteral("user name ") + why;
        return std::nullopt;
    }
    if (!CredentialValueAcceptable(password, &why)) {
        if (error)
            *error = QStringLiteral("password ") + why;
        return std::nullopt;
    }
    const QString quotedType = *QuoteArg(type);
    return std::make_pair(QStringLiteral("username ") + quotedType + QLatin1Char(' ') + *QuoteArg(user),
                          QStringLiteral("password ") + quotedType + QLatin1Char(' ') + *QuoteArg(password));
}

bool IsSingleLineCommand(const QString& cmd) {
    // Checked per UTF-16 unit, so any CR, LF or NUL anywhere rejects the whole line.
    for (const QChar c : cmd)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    return true;
}

} // namespace ovpn
