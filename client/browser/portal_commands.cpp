/*
 * Tests one console message against a fixed table of command rows and returns one TConsoleMatch
 * for each row that matches, in table order. Exact rows compare the whole message ignoring case.
 * Prefix rows look for their text anywhere in the message, case-sensitively, and parse what
 * follows it.
 */
#include "client/browser/portal_commands.h"

namespace browser {

namespace {
struct Row {
    TConsoleCommand command;
    const char* text;
    bool equal; // equal ignoring case; else "contains the prefix"
};

// The order of these rows is the order of the returned list.
constexpr Row kRows[] = {
    {TConsoleCommand::VelnorUpdate, "CMD:VELNOR_UPDATE", true},
    {TConsoleCommand::VelnorP1, "CMD:VELNOR_P1:", false},
    {TConsoleCommand::VelnorConnect, "CMD:VELNOR_CONNECT", true},
    {TConsoleCommand::UsbConnect, "CMD:USB_CONNECT:", false},
    {TConsoleCommand::UsbDisconnect, "CMD:USB_DISCONNECT:", false},
    {TConsoleCommand::ServiceConnect, "CMD:SERVICE_CONNECT", true},
    {TConsoleCommand::ServiceDisconnect, "CMD:SERVICE_DISCONNECT", true},
};
} // namespace

QList<TConsoleMatch> MatchConsoleCommands(const QString& message) {
    QList<TConsoleMatch> out;
    for (const Row& row : kRows) {
        const QString text = QString::fromLatin1(row.text);
        TConsoleMatch m{row.command, QString(), QString(), QString()};
        if (row.equal) {
            if (message.compare(text, Qt::CaseInsensitive) != 0)
                continue;
        } else {
            const qsizetype at = message.indexOf(text, 0, Qt::CaseSensitive);
            if (at < 0)
                continue;
            const QString rest = message.mid(at + text.size());
            if (row.command == TConsoleCommand::VelnorP1) {
                m.text = rest;
            } else {
                const qsizetype colon = rest.indexOf(QLatin1Char(':'));
                m.address = colon < 0 ? rest : rest.left(colon);
                m.port = colon < 0 ? QString() : rest.mid(colon + 1);
            }
        }
        out.append(m);
    }
    return out;
}

// Only VelnorUpdate gives true; every other command is treated as V2-only.
bool AppliesToV1(TConsoleCommand c) {
    return c == TConsoleCommand::VelnorUpdate;
}

} // namespace browser
