#pragma once
// Scripted partners of the engine on real sockets, for unit tests that need no
// root: a launcher on a SOCK_SEQPACKET socket in a temporary folder, an OpenVPN
// management console on a loopback TCP port (opened when the launcher "starts
// OpenVPN", like the real one), a line service and a small HTTP server.

#include "platform/linux/launcher/protocol/launcher_message.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

namespace testpeers {

// An OpenVPN management console. Answers the password prompt and the commands
// of its script; every command line received is recorded.
class ScriptedConsole : public QObject {
    Q_OBJECT
public:
    explicit ScriptedConsole(QObject* parent = nullptr);
    // Listens on the port (the engine's management port).
    bool Listen(quint16 port);
    void Close();
    bool Listening() const { return server_.isListening(); }

    QByteArray password;  // expected management password ("" = any)
    QStringList received; // command lines, in order (the password line excluded)
    QString passwordReceived;
    // Lines sent back for a command; matched by prefix, first match wins.
    QList<QPair<QString, QStringList>> script;
    // Called for every command; may send more lines itself.
    std::function<void(const QString& cmd)> onCommand;

    void Send(const QStringList& lines);
    bool Connected() const { return client_ && client_->state() == QAbstractSocket::ConnectedState; }
    void DropClient();

private:
    void onData();
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray buffer_;
    bool authed_ = false;
};

// The launcher: answers start-up messages and kill requests.
class ScriptedLauncher : public QObject {
    Q_OBJECT
public:
    explicit ScriptedLauncher(const QString& socketPath, QObject* parent = nullptr);
    ~ScriptedLauncher() override;
    bool Listen();

    QList<ovpn::TStartupMessage> starts;
    QList<qint64> kills;
    qint64 nextPid = 4242;
    // Reply to a start: empty = success with nextPid; otherwise these bytes.
    QByteArray startReply;
    bool answerStarts = true;
    // Called after a successful start reply (e.g. open the console).
    std::function<void()> onStarted;
    // Called for a kill request (e.g. close the console).
    std::function<void()> onKill;
    int openConnections() const { return static_cast<int>(clients_.size()); }

private:
    void onAccept();
    void onClient(int fd);
    QString path_;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    QMap<int, QSocketNotifier*> clients_;
};

// A line service (the Velnorserv protocol's client side sees banner and replies).
class ScriptedService : public QObject {
    Q_OBJECT
public:
    explicit ScriptedService(QObject* parent = nullptr);
    bool Listen(quint16 port = 0);
    quint16 Port() const { return server_.serverPort(); }
    // Closes the listener and every connection (the service went away).
    void Stop();
    QStringList received;
    QMap<QString, QStringList> replies; // by exact command
    QMap<QString, int> replyDelayMs;    // by exact command; later commands wait their turn
    int greetingDelayMs = 0;            // commands that come earlier wait for the greeting
    bool answer = true;                 // false: commands are recorded, never answered
private:
    void serve(QTcpSocket* s);
    QTcpServer server_;
};

// An HTTP/1.1 server: one scripted response per request, by path prefix.
struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain";
    QByteArray body;
    QByteArray location; // for 3xx
    int delayMs = 0;     // before the answer
};

class ScriptedHttp : public QObject {
    Q_OBJECT
public:
    explicit ScriptedHttp(QObject* parent = nullptr);
    bool Listen();
    quint16 Port() const { return server_.serverPort(); }
    QList<QByteArray> requests; // request heads as received
    std::function<HttpResponse(const QByteArray& target)> respond;

private:
    QTcpServer server_;
};

// A listener on 127.0.0.1:port in a child process running as another user. It
// accepts every connection and hands every byte it receives to the test.
class ForeignListener {
public:
    ~ForeignListener();
    // Forks the child; true once it listens.
    bool Start(quint16 port, uid_t uid);
    // Ends the child; everything it received.
    QByteArray Finish();

private:
    [[noreturn]] static void serve(quint16 port, uid_t uid, int ready, int out);
    pid_t pid_ = -1;
    int out_ = -1;
    QByteArray received_;
};

} // namespace testpeers
