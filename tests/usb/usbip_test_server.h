/*
 * Runs a USB/IP server on a kernel-chosen loopback port for tests, on one background thread
 * started by the constructor. The thread accepts one connection at a time. It reads an 8-byte
 * header and sends `devlist` and closes the socket unless the fourth byte is 0x03. In that case it
 * reads up to 32 more bytes, records them and the peer's source port, sends `import` and keeps the
 * socket. Tests read the counters and the recorded request from their own thread, so the shared
 * fields are atomics or sit behind `mutex_`, and the destructor stops and joins the thread before
 * closing every descriptor.
 */
#pragma once
// A USB/IP server on 127.0.0.1 for tests. Connections are served one after
// the other: a device list request gets `devlist` and the connection is
// closed; an import request gets `import` and the connection stays open until
// the server is destroyed (an imported socket stays up). Requests and the
// source port of the last import are recorded.

#include <QByteArray>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TUsbIpTestServer {
public:
    explicit TUsbIpTestServer(QByteArray import, QByteArray devlist = {})
        : import_(std::move(import)), devlist_(std::move(devlist)) {
        // The socket is close-on-exec, so processes a test starts do not inherit the listening
        // descriptor.
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // `sin_port` stays 0 from the value-initialisation, so `bind` lets the kernel pick a free
        // port and parallel tests do not collide.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listenFd_, 8);
        // The chosen port is only known after `bind`, so `getsockname` reads it back into the same
        // `sa`.
        socklen_t len = sizeof sa;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // The thread starts last, after every member it reads has been initialised.
        thread_ = std::thread([this] { run(); });
    }
    ~TUsbIpTestServer() {
        // `run` checks `stop_` after each 20 ms accept poll. A connection in the middle of
        // `receive` can delay the join by up to 2 s for each silent read.
        stop_ = true;
        thread_.join();
        // `open_` is only written by the server thread, so it is read here only after the join.
        for (int fd : open_)
            ::close(fd);
        ::close(listenFd_);
    }
    TUsbIpTestServer(const TUsbIpTestServer&) = delete;
    TUsbIpTestServer& operator=(const TUsbIpTestServer&) = delete;

    quint16 Port() const { return port_; }
    // The import request received last and its connection's source port.
    QByteArray Request() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }
    quint16 PeerPort() const { return peerPort_; }
    int Imports() const { return imports_; }
    int Lists() const { return lists_; }
    // Polls every 10 ms for at most 300 rounds, about 3 s, and reports whether any import arrived.
    bool WaitForRequest() const {
        for (int i = 0; i < 300 && imports_ == 0; ++i)
            ::usleep(10000);
        return imports_ > 0;
    }

private:
    // Reads in pieces of at most 64 bytes until `size` bytes arrived. It stops early on 2 s of
    // silence, end of stream or a receive error, so the result can be shorter than `size`, down to
    // empty.
    static QByteArray receive(int fd, int size) {
        QByteArray got;
        char buf[64];
        pollfd c{fd, POLLIN, 0};
        while (got.size() < size && ::poll(&c, 1, 2000) == 1) {
            const ssize_t n =
                ::recv(fd, buf, static_cast<size_t>(std::min<qsizetype>(size - got.size(), 64)), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<qsizetype>(n));
        }
        return got;
    }

    void run() {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len);
            if (fd < 0)
                continue;
            QByteArray head = receive(fd, 8);
            // A header shorter than 8 bytes, for example from a client that connected and closed,
            // counts as a device list request.
            const bool isImport = head.size() == 8 && static_cast<unsigned char>(head[3]) == 0x03;
            if (!isImport) {
                ::send(fd, devlist_.constData(), static_cast<size_t>(devlist_.size()), MSG_NOSIGNAL);
                ++lists_;
                ::close(fd);
                continue;
            }
            // The recorded request is the 8-byte header plus up to 32 more bytes, so at most 40
            // bytes.
            head += receive(fd, 32);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                request_ = head;
            }
            // `request_` and `peerPort_` are stored before `imports_` is incremented, so a test
            // that sees `Imports() > 0` or a true `WaitForRequest()` also sees the new request and
            // port.
            peerPort_ = ntohs(peer.sin_port);
            ::send(fd, import_.constData(), static_cast<size_t>(import_.size()), MSG_NOSIGNAL);
            // The imported connection is never closed here, so the client sees the socket stay up
            // until the destructor runs.
            open_.push_back(fd);
            ++imports_;
        }
    }

    QByteArray import_;
    QByteArray devlist_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> imports_{0};
    std::atomic<int> lists_{0};
    mutable std::mutex mutex_;
    QByteArray request_;
    std::atomic<quint16> peerPort_{0};
    std::vector<int> open_;
};
