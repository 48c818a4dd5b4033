#pragma once
// The command interface's protocol logic: one received line in, the reply
// bytes and whether the connection closes afterwards out. No sockets inside;
// the connection, the clock, the client list, the route runner and the bridge
// are handed in.

#include "service/host/bridge_port.h"
#include "service/host/route_command.h"
#include "service/host/usb_attach.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

// One connected client as "who" lists it.
struct TClientInfo {
    QString peerAddress;
    quint16 peerPort = 0;
    QDateTime connectTime;
};

struct TCommandReply {
    QByteArray data;         // bytes to send (may be empty)
    bool closeAfter = false; // close the connection once data is sent; read nothing more
};

struct TCommandEnv {
    std::function<void(const QString&)> log;              // the service log
    std::function<QList<TClientInfo>()> connectedClients; // most recently accepted first
    std::function<QDateTime()> now;                       // local time
    std::function<QString()> osText;                      // the "system" answer
    TRouteRunner* routeRunner = nullptr;
    TL2Bridge* bridge = nullptr;
    usbcmd::TUsbAttach* usb = nullptr; // USB/IP attach and detach
    int routeTimeLimitMs = route::kDefaultTimeLimitMs;
};

class TCommandProcessor {
public:
    static constexpr char kBanner[] = "Welcome to Velnor server\r\n";
    static constexpr char kVersion[] = "2.1.0";

    explicit TCommandProcessor(TCommandEnv env);

    // Handles one line (without line end) from the client at peer
    // ("address:port", for the log).
    TCommandReply MsgServerProcessData(const QString& line, const QString& peer);

    static QByteArray HelpText();
    // A line that a web browser would send: an HTTP request line
    // ("GET /x HTTP/1.1", also POST, HEAD, PUT, OPTIONS, DELETE, CONNECT, TRACE,
    // PATCH) or a Host header.
    static bool LooksLikeHttp(const QString& line);
    // Whole-line, case-insensitive comparison on ASCII letters only.
    static bool SameText(const QString& a, const char* b);

private:
    QByteArray who() const;
    QByteArray routeCommand(const QString& line);
    QByteArray l2ovl3Start(const QString& line);
    QByteArray l2ovl3Stop(const QString& line);
    QByteArray l2ovl3GetMacs(const QString& line);
    void log(const QString& text) const;

    TCommandEnv env_;
};
