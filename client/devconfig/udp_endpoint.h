#pragma once
// The device configuration protocol's UDP endpoint: port 25352 on one local
// adapter's address, pinned to that adapter (SO_BINDTODEVICE), so a datagram to
// the limited broadcast address leaves through that adapter only. A second
// socket on the same adapter takes replies that devices send by broadcast.
// Received datagrams are handed to a callback on the endpoint's own listener
// thread.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class TUdpEndpoint {
public:
    using TReceive = std::function<void(const QByteArray& datagram)>;

    TUdpEndpoint() = default;
    ~TUdpEndpoint();
    TUdpEndpoint(const TUdpEndpoint&) = delete;
    TUdpEndpoint& operator=(const TUdpEndpoint&) = delete;

    // Binds to address:port on the interface that holds address and starts the
    // listener. False (with the reason in error) when the address is not a local
    // adapter's IPv4 address or the port is taken.
    bool Open(const QString& address, quint16 port, const TReceive& receive, QString& error);
    // Stops the listener and closes the sockets.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The interface the endpoint is pinned to.
    QString InterfaceName() const { return ifName_; }

    // Sends with broadcast permitted, from the bound address and port.
    bool Send(const QString& address, quint16 port, const QByteArray& datagram, QString& error);

    // The interface that holds an IPv4 address, or empty.
    static QString InterfaceOfAddress(const QString& address);

private:
    void Listen();

    int fd_ = -1;      // bound to the adapter's address
    int bcastFd_ = -1; // bound to 255.255.255.255 on the adapter
    int stopFd_ = -1;  // eventfd that ends the listener
    QString ifName_;
    TReceive receive_;
    std::thread listener_;
};
