#pragma once
// The client's connection to the OpenVPN launcher: a SOCK_SEQPACKET Unix socket
// (one message per packet, like a message-mode pipe). Non-blocking; a
// QSocketNotifier wakes the event loop when a packet or the peer's close
// arrives, so waits on it (WaitUntil) see it at once.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace ovpn {

class TLauncherSocket : public QObject {
    Q_OBJECT
public:
    explicit TLauncherSocket(QObject* parent = nullptr);
    ~TLauncherSocket() override;

    bool Open(const QString& path, QString* error = nullptr);
    bool IsOpen() const { return fd_ >= 0; }
    // Sends one message, waiting up to timeoutMs while the socket is full.
    bool Send(const QByteArray& message, int timeoutMs, QString* error = nullptr);
    // True when a packet (or the peer's close) waits to be read.
    bool Readable();
    // Reads one packet of at most maxBytes (longer ones are cut); empty when
    // none waits. peerClosed is set when the launcher closed the connection.
    QByteArray Read(int maxBytes, bool* peerClosed = nullptr);
    // True when a close-on-exec descriptor was open.
    bool Close();

private:
    void arm();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool signalled_ = false;
};

} // namespace ovpn
