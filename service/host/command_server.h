#pragma once
// The listening side of the command interface (CMDIf): a TCP server on the
// loopback address that gives every client the banner, assembles its lines and
// hands them one at a time to the command processor. Runs on the thread that
// owns it (the service's main thread).
//
// Many clients at once; the commands of one connection are handled in arrival
// order, one at a time. A client that does not read its replies is not read
// from any more until it does (its unsent replies stay below a limit).

#include "service/host/command_processor.h"
#include "service/host/line_assembler.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

// One client connection.
class TTcpSrvClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    static constexpr int kClosingGraceMs = 10000;

    TTcpSrvClient(QTcpSocket* socket, TCommandProcessor& processor, std::function<void(const QString&)> log,
                  QObject* parent = nullptr);
    ~TTcpSrvClient() override;

    QString RcvdLine;      // the last received line
    QDateTime ConnectTime; // local time of the connect
    TClientInfo Info() const;
    QString Peer() const; // "address:port"

signals:
    void finished(TTcpSrvClient* client);

private slots:
    void CMDIfDataAvailable();
    void onDisconnected();

private:
    void closeAfterReply();
    void ClientLineLimitExceeded();

    QTcpSocket* socket_;
    TCommandProcessor& processor_;
    std::function<void(const QString&)> log_;
    TLineAssembler assembler_;
    QByteArray pending_;
    qsizetype pendingPos_ = 0;
    QString peerAddress_;
    quint16 peerPort_ = 0;
    bool closing_ = false;
    bool finished_ = false;
};

class TCommandServer : public QObject {
    Q_OBJECT
public:
    // env.connectedClients is filled in by the server.
    explicit TCommandServer(TCommandEnv env, QObject* parent = nullptr);
    ~TCommandServer() override;

    bool Listen(const QHostAddress& address, quint16 port);
    void Close();
    bool IsListening() const { return server_.isListening(); }
    quint16 Port() const { return server_.serverPort(); }
    QString ErrorString() const { return server_.errorString(); }

    // Most recently accepted first.
    QList<TClientInfo> ConnectedClients() const;
    int ClientCount() const { return static_cast<int>(clients_.size()); }

private slots:
    void CMDIfClientConnect();
    void onAcceptError(QAbstractSocket::SocketError error);
    void onClientFinished(TTcpSrvClient* client);

private:
    TCommandEnv env_;
    TCommandProcessor processor_;
    QTcpServer server_;
    QList<TTcpSrvClient*> clients_; // in accept order
};
