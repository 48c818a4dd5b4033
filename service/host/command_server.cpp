/*
 * Serves the command interface over TCP. TCommandServer accepts connections and owns one
 * TTcpSrvClient per socket. Each client feeds its bytes through a line assembler into the shared
 * TCommandProcessor and writes the replies back. A client reads in 4096-byte chunks and stops
 * reading while too many reply bytes are unsent, resuming on bytesWritten. When a client ends,
 * through a disconnect, an oversize line or a close after a reply, it emits finished once; the
 * server then drops it from its list and deletes it later.
 */
#include "service/host/command_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr qint64 kReadChunk = 4096;
constexpr int kAcceptRetryMs = 200;
constexpr int kListenBacklog = 256;
} // namespace

TTcpSrvClient::TTcpSrvClient(QTcpSocket* socket, TCommandProcessor& processor,
                             std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), socket_(socket), processor_(processor), log_(std::move(log)) {
    // Reparenting ties the socket's lifetime to the client object.
    socket_->setParent(this);
    // Caps Qt's internal read buffer, so Qt stops pulling data from the network once that many
    // bytes wait unread.
    socket_->setReadBufferSize(kReadBufferBytes);
    ConnectTime = QDateTime::currentDateTime();
    peerAddress_ = socket_->peerAddress().toString();
    peerPort_ = socket_->peerPort();
    connect(socket_, &QTcpSocket::readyRead, this, &TTcpSrvClient::CMDIfDataAvailable);
    connect(socket_, &QTcpSocket::bytesWritten, this, &TTcpSrvClient::CMDIfDataAvailable);
    connect(socket_, &QTcpSocket::disconnected, this, &TTcpSrvClient::onDisconnected);
    // The banner is queued before any line is read.
    socket_->write(TCommandProcessor::kBanner);
}

TTcpSrvClient::~TTcpSrvClient() = default;

TClientInfo TTcpSrvClient::Info() const {
    return {peerAddress_, peerPort_, ConnectTime};
}

QString TTcpSrvClient::Peer() const {
    return peerAddress_ + QLatin1Char(':') + QString::number(peerPort_);
}

void TTcpSrvClient::CMDIfDataAvailable() {
    while (!closing_ && !finished_) {
        // Checked before each line, so a large burst of input cannot keep adding replies beyond
        // the unsent limit.
        if (socket_->bytesToWrite() > kMaxUnsentBytes)
            return; // resumed by bytesWritten
        // pending_ and pendingPos_ keep unconsumed input across calls, so a chunk holding several
        // lines is processed one line per pass.
        if (pendingPos_ >= pending_.size()) {
            pending_ = socket_->read(kReadChunk);
            pendingPos_ = 0;
            if (pending_.isEmpty())
                return;
        }
        qsizetype consumed = 0;
        const TLineAssembler::Event ev =
            assembler_.Feed(QByteArrayView(pending_).sliced(pendingPos_), consumed);
        pendingPos_ += consumed;
        // NeedMore means everything offered was consumed without completing a line; the loop then
        // reads the next chunk.
        if (ev == TLineAssembler::Event::NeedMore)
            continue;
        if (ev == TLineAssembler::Event::LineLimitExceeded) {
            ClientLineLimitExceeded();
            return;
        }
        RcvdLine = QString::fromUtf8(assembler_.TakeLine());
        const TCommandReply reply = processor_.MsgServerProcessData(RcvdLine, Peer());
        // If the client finished while the line was processed, the reply is discarded.
        if (finished_)
            return;
        if (!reply.data.isEmpty())
            socket_->write(reply.data);
        if (reply.closeAfter) {
            closeAfterReply();
            return;
        }
    }
}

void TTcpSrvClient::closeAfterReply() {
    // closing_ stops the read loop at once and the pending input is discarded, so lines sent after
    // exit are never executed.
    closing_ = true;
    pending_.clear();
    pendingPos_ = 0;
    // A client that does not take its last reply is cut off after a grace time.
    QTimer::singleShot(kClosingGraceMs, this, [this] {
        if (!finished_)
            socket_->abort();
    });
    // disconnectFromHost closes only after the queued reply has been written; the disconnected
    // signal then reaches onDisconnected.
    socket_->disconnectFromHost();
}

void TTcpSrvClient::ClientLineLimitExceeded() {
    closing_ = true;
    pending_.clear();
    pendingPos_ = 0;
    if (log_)
        log_(QStringLiteral("[telnet], line longer than %1 bytes from %2, connection closed")
                 .arg(assembler_.LineLimit())
                 .arg(Peer()));
    // abort drops unsent data at once. onDisconnected is called directly so that finished is
    // emitted now, and its finished_ check keeps a later disconnected signal from emitting it
    // twice.
    socket_->abort();
    onDisconnected();
}

void TTcpSrvClient::onDisconnected() {
    if (finished_)
        return;
    // finished_ makes finished fire only once per client, however many paths reach here.
    finished_ = true;
    emit finished(this);
}

TCommandServer::TCommandServer(TCommandEnv env, QObject* parent)
    : QObject(parent), env_(std::move(env)), processor_([this] {
          TCommandEnv e = env_;
          e.connectedClients = [this] { return ConnectedClients(); };
          return e;
      }()) {
    connect(&server_, &QTcpServer::newConnection, this, &TCommandServer::CMDIfClientConnect);
    connect(&server_, &QTcpServer::acceptError, this, &TCommandServer::onAcceptError);
}

TCommandServer::~TCommandServer() {
    server_.close();
    // Clients are deleted from a copy after the list is cleared, so clients_ is already empty
    // while they are destroyed.
    const QList<TTcpSrvClient*> all = clients_;
    clients_.clear();
    qDeleteAll(all);
}

bool TCommandServer::Listen(const QHostAddress& address, quint16 port) {
    server_.close();
    // Many clients may connect at the same moment.
    server_.setListenBacklogSize(kListenBacklog);
    return server_.listen(address, port);
}

void TCommandServer::Close() {
    server_.close();
}

QList<TClientInfo> TCommandServer::ConnectedClients() const {
    QList<TClientInfo> out;
    out.reserve(clients_.size());
    // Newest first: clients_ is appended in accept order and walked backwards.
    for (auto it = clients_.crbegin(); it != clients_.crend(); ++it)
        out << (*it)->Info();
    return out;
}

void TCommandServer::CMDIfClientConnect() {
    // Drains every pending connection in one call, since one newConnection signal can stand for
    // several.
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        auto* client = new TTcpSrvClient(s, processor_, env_.log, this);
        clients_.append(client);
        // A client's finished signal removes it from the list and schedules its deletion.
        connect(client, &TTcpSrvClient::finished, this, &TCommandServer::onClientFinished);
        // Lines that arrived with the connection are handled as soon as possible.
        if (s->bytesAvailable() > 0)
            QMetaObject::invokeMethod(client, "CMDIfDataAvailable", Qt::QueuedConnection);
    }
}

void TCommandServer::onAcceptError(QAbstractSocket::SocketError) {
    if (env_.log)
        env_.log(QStringLiteral("[telnet], accepting a connection failed: ") + server_.errorString());
    // QTcpServer pauses accepting after such an error (e.g. no file descriptors
    // left); try again shortly.
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        // Resumes only while the server still listens; after Close there is nothing to resume.
        if (server_.isListening())
            server_.resumeAccepting();
    });
}

void TCommandServer::onClientFinished(TTcpSrvClient* client) {
    clients_.removeOne(client);
    // deleteLater rather than delete, because finished can be emitted from inside the client's own
    // CMDIfDataAvailable.
    client->deleteLater();
}
