#pragma once
// OpenVPN's quoting rules, shared by the client (which builds option strings and
// console commands) and the launcher (which parses option strings and
// configuration files). The rules are those OpenVPN applies to a line of a
// configuration file and to the arguments of a management console command:
//   - blanks separate tokens; a token may be wrapped in "..." or '...';
//   - outside '...', a backslash escapes the next character, which must be a
//     backslash, a double quote or a blank (anything else is an error);
//   - inside '...' nothing is special;
//   - '#' or ';' at the start of a token begins a comment;
//   - a token is at most 255 bytes long in a configuration file or console line.

#include <QList>
#include <QString>
#include <optional>

namespace ovpn {

struct TToken {
    QString text;
    bool quoted = false; // written as "..." or '...'
};

struct TTokenizeOptions {
    // Comments end the line (configuration files). When false, a '#' or ';' at
    // the start of a token is an error (option strings must not hide anything).
    bool allowComments = true;
    // Longest token in UTF-8 bytes; 0 = unlimited.
    int maxTokenBytes = 255;
};

// Splits one line into tokens; nullopt with a reason in *error when OpenVPN
// would refuse the line (bad backslash, open quote, NUL, over-long token, or a
// comment when comments are not allowed). CR and LF count as blanks, exactly as
// OpenVPN treats them; callers that must not accept line breaks check first.
std::optional<QList<TToken>> TokenizeLine(const QString& line, const TTokenizeOptions& options,
                                          QString* error = nullptr);

// True when a value cannot travel as one token on one line: it holds CR, LF or
// NUL.
bool HasLineBreakOrNul(const QString& value);

// Wraps a value in double quotes with '\' and '"' escaped, so that TokenizeLine
// gives back exactly one token equal to the value. nullopt for a value with CR,
// LF or NUL.
std::optional<QString> QuoteArg(const QString& value);

// As QuoteArg, but a value made only of characters that are never special
// (letters, digits and . _ - : / @ + = , ! %) is returned unchanged; an empty
// value becomes "".
std::optional<QString> QuoteArgIfNeeded(const QString& value);

} // namespace ovpn
