#pragma once
// The tunnel side of the bridge: one UDP socket bound to the adapter's address
// and port 7801, a listener thread that hands over each received datagram, and
// sends from the capture thread. Datagrams longer than the receive buffer are
// reported as truncated and never copied past it.

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace bridge {

class TTunnelSocket {
public:
    static constexpr std::size_t kReceiveBufferSize = 4096; // one datagram ("lData")

    struct TDatagram {
        std::span<const std::uint8_t> Data; // at most kReceiveBufferSize bytes
        std::size_t Length = 0;             // real length on the wire
        bool Truncated = false;             // Length > kReceiveBufferSize: Data is incomplete
        sockaddr_in From{};
    };
    using TDatagramEvent = std::function<void(const TDatagram&)>;

    TTunnelSocket() = default;
    ~TTunnelSocket();
    TTunnelSocket(const TTunnelSocket&) = delete;
    TTunnelSocket& operator=(const TTunnelSocket&) = delete;

    // Binds a UDP socket (broadcast allowed) to addr:port, both in network
    // order, and starts the listener thread, which hands datagrams over one by
    // one and calls onBurstEnd after each burst (the datagrams' bytes stay valid
    // until then). False with error text on failure, leaving nothing open.
    bool Open(std::uint32_t addr, std::uint16_t port, TDatagramEvent onDatagram, QString& error,
              std::function<void()> onBurstEnd = nullptr);
    // Ends the listener thread and closes the socket; returns promptly.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The bound port in network order (useful when bound to port 0); 0 when closed.
    std::uint16_t LocalPort() const;

    // Sends one datagram while open (never concurrently with Close). Errors are
    // not reported: a datagram that cannot go out is a lost packet, which the
    // tunnelled traffic copes with like any other loss.
    void SendTo(const std::uint8_t* data, std::size_t len, std::uint32_t addr, std::uint16_t port);
    // The same for a burst: Queue copies the datagram, Flush sends everything
    // queued with one system call (Queue flushes by itself when the batch is
    // full). One thread only (the capture thread).
    void Queue(const std::uint8_t* data, std::size_t len, std::uint32_t addr, std::uint16_t port);
    void Flush();

    // Datagrams the listener has received, including dropped ones.
    std::uint64_t ReceivedCount() const { return received_.load(std::memory_order_relaxed); }

private:
    void listen();

    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    TDatagramEvent onDatagram_;
    std::function<void()> onBurstEnd_;

    static constexpr std::size_t kSendBatch = 64;
    static constexpr std::size_t kSendSlot = 2048;
    std::vector<std::uint8_t> sendBuf_;
    std::vector<mmsghdr> sendMsgs_;
    std::vector<iovec> sendIov_;
    std::vector<sockaddr_in> sendTo_;
    std::size_t queued_ = 0;
    std::atomic<std::uint64_t> received_{0};
};

} // namespace bridge
