#pragma once
// The command protocol by which the portal page asks the client for actions: it
// writes "CMD:..." texts to the browser console. Every message is tested against
// every row of the table, so one message can match more than one row.

#include <QList>
#include <QString>

namespace browser {

enum class TConsoleCommand {
    VelnorUpdate,      // "CMD:VELNOR_UPDATE"      equal, ignoring case; both flows
    VelnorP1,          // "CMD:VELNOR_P1:" + pwd   contains; V2
    VelnorConnect,     // "CMD:VELNOR_CONNECT"     equal, ignoring case; V2
    UsbConnect,        // "CMD:USB_CONNECT:" a:p   contains; V2
    UsbDisconnect,     // "CMD:USB_DISCONNECT:" a:p contains; V2
    ServiceConnect,    // "CMD:SERVICE_CONNECT"    equal, ignoring case; V2
    ServiceDisconnect, // "CMD:SERVICE_DISCONNECT" equal, ignoring case; V2
};

struct TConsoleMatch {
    TConsoleCommand command;
    QString text;    // VelnorP1: everything after the prefix
    QString address; // Usb*: the rest up to its first ":"
    QString port;    // Usb*: the rest after that ":"
};

QList<TConsoleMatch> MatchConsoleCommands(const QString& message);
// Rows that apply to V1 servers too.
bool AppliesToV1(TConsoleCommand c);

} // namespace browser
