/*
 * Runs the UDP side of the bridge on a nonblocking socket. Open binds it, sizes its buffers and
 * starts a listener thread; Close wakes that thread through an eventfd and joins it before closing
 * either descriptor. The listener polls both descriptors and drains up to 32 datagrams per wakeup
 * with recvmmsg into one preallocated buffer, handing each to onDatagram_ and then calling
 * onBurstEnd_. Sending happens on the caller's thread, either one datagram at a time with sendto
 * or batched: Queue copies datagrams into fixed 2048-byte slots and Flush sends them with
 * sendmmsg.
 */
#include "service/bridge/tunnel_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bridge {

namespace {

// 4 MiB is requested for both directions; the kernel may grant less.
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// Datagrams read per recvmmsg call; with 4096-byte slots the listener holds 32 * 4096 = 128 KiB of
// receive buffers.
constexpr unsigned kBatch = 32;

// The fallback's return value is ignored: a smaller buffer is accepted rather than failing Open.
void setBuffer(int fd, int opt, int forceOpt) {
    // Root may go past net.core.{r,w}mem_max; everybody else gets what is allowed.
    if (::setsockopt(fd, SOL_SOCKET, forceOpt, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, opt, &kSocketBuffer, sizeof kSocketBuffer);
}

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), qt_error_string(errno));
}

} // namespace

TTunnelSocket::~TTunnelSocket() {
    Close();
}

bool TTunnelSocket::Open(std::uint32_t addr, std::uint16_t port, TDatagramEvent onDatagram, QString& error,
                         std::function<void()> onBurstEnd) {
    // Reopening first closes any previous socket and thread, so at most one listener exists per
    // object.
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error = errnoText("socket");
        return false;
    }
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setBuffer(fd_, SO_RCVBUF, SO_RCVBUFFORCE);
    setBuffer(fd_, SO_SNDBUF, SO_SNDBUFFORCE);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    // addr and port are expected to be in network order already; nothing converts them here.
    sa.sin_port = port;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = errnoText("bind");
        Close();
        return false;
    }
    // The eventfd exists only to wake the listener's poll() so that Close can end the thread.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = errnoText("eventfd");
        Close();
        return false;
    }
    onDatagram_ = std::move(onDatagram);
    onBurstEnd_ = std::move(onBurstEnd);
    received_ = 0;
    // Preallocates the send batch: 64 slots of 2048 bytes (128 KiB), plus one header, iovec and
    // address per slot, so Queue never allocates.
    sendBuf_.assign(kSendBatch * kSendSlot, 0);
    sendMsgs_.assign(kSendBatch, mmsghdr{});
    sendIov_.assign(kSendBatch, iovec{});
    sendTo_.assign(kSendBatch, sockaddr_in{});
    queued_ = 0;
    // Callbacks and buffers are set before the thread starts, so the listener sees them complete.
    // std::thread throws when no thread can be created, and that path closes everything again.
    try {
        thread_ = std::thread([this] { listen(); });
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        Close();
        return false;
    }
    return true;
}

void TTunnelSocket::Close() {
    // Writing 1 makes the eventfd readable, which the listener sees in fds[1].revents and then
    // returns. The join comes before both descriptors are closed, so the thread never polls a
    // closed descriptor.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Callbacks are cleared only after the join, when no listener can call them any more.
    onDatagram_ = nullptr;
    onBurstEnd_ = nullptr;
    queued_ = 0;
}

std::uint16_t TTunnelSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    // Returned in network order, the same order Open takes.
    return sa.sin_port;
}

void TTunnelSocket::SendTo(const std::uint8_t* data, std::size_t len, std::uint32_t addr,
                           std::uint16_t port) {
    if (fd_ < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    to.sin_port = port;
    ::sendto(fd_, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void TTunnelSocket::Queue(const std::uint8_t* data, std::size_t len, std::uint32_t addr, std::uint16_t port) {
    if (fd_ < 0)
        return;
    // A larger datagram does not fit a slot. The queued ones go first, then this one on its own,
    // so the send order is kept.
    if (len > kSendSlot) {
        Flush(); // keep the order
        SendTo(data, len, addr, port);
        return;
    }
    // queued_ is below kSendBatch here because Queue flushes as soon as the batch fills.
    const std::size_t i = queued_++;
    std::memcpy(sendBuf_.data() + i * kSendSlot, data, len);
    sendIov_[i] = {sendBuf_.data() + i * kSendSlot, len};
    // Each slot's header points at its own iovec and address. These vectors are not resized
    // between Open and Close, so the pointers stay valid.
    sendTo_[i] = sockaddr_in{};
    sendTo_[i].sin_family = AF_INET;
    sendTo_[i].sin_addr.s_addr = addr;
    sendTo_[i].sin_port = port;
    sendMsgs_[i] = mmsghdr{};
    sendMsgs_[i].msg_hdr.msg_name = &sendTo_[i];
    sendMsgs_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    sendMsgs_[i].msg_hdr.msg_iov = &sendIov_[i];
    sendMsgs_[i].msg_hdr.msg_iovlen = 1;
    if (queued_ == kSendBatch)
        Flush();
}

void TTunnelSocket::Flush() {
    std::size_t done = 0;
    // sendmmsg may send only a prefix, and the loop resumes at the first unsent message. For
    // example, with 10 queued and a call returning 6, the next call starts at index 6 with 4.
    while (done < queued_) {
        const int n =
            ::sendmmsg(fd_, sendMsgs_.data() + done, static_cast<unsigned>(queued_ - done), MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EINTR retries the same range; any other failure, or a zero return, skips exactly one
        // message.
        if (n < 0 && errno == EINTR)
            continue;
        // A datagram the system refused (buffer full, no route, ...) is dropped
        // like a failed single send; the rest still goes.
        ++done;
    }
    queued_ = 0;
}

void TTunnelSocket::listen() {
    // The buffers live as long as the thread, so the spans handed out stay valid until the next
    // recvmmsg, which comes after onBurstEnd_.
    std::vector<std::uint8_t> buffers(kBatch * kReceiveBufferSize);
    std::array<iovec, kBatch> iov{};
    std::array<mmsghdr, kBatch> msgs{};
    std::array<sockaddr_in, kBatch> from{};
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        // Blocks with no timeout; only incoming data or the wake eventfd end the wait.
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake check comes before reading, so datagrams still pending at Close are not
        // delivered.
        if (fds[1].revents)
            return;
        // recvmmsg overwrites msg_namelen, msg_flags and msg_len, so the headers are rebuilt on
        // every pass.
        for (unsigned i = 0; i < kBatch; ++i) {
            iov[i] = {buffers.data() + i * kReceiveBufferSize, kReceiveBufferSize};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        // MSG_TRUNC: msg_len is the real length even when it did not fit.
        const int n = ::recvmmsg(fd_, msgs.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        // Zero, or a failure such as EAGAIN after a spurious wakeup, goes back to poll.
        if (n <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            received_.fetch_add(1, std::memory_order_relaxed);
            TDatagram d;
            d.Length = msgs[static_cast<unsigned>(i)].msg_len;
            // Either a kernel length above 4096 or the MSG_TRUNC flag marks the datagram as
            // truncated. For example, a 6000-byte datagram gives Length 6000, Truncated true and
            // 4096 bytes of Data.
            d.Truncated = d.Length > kReceiveBufferSize ||
                          (msgs[static_cast<unsigned>(i)].msg_hdr.msg_flags & MSG_TRUNC) != 0;
            d.Data = std::span<const std::uint8_t>(buffers.data() +
                                                       static_cast<std::size_t>(i) * kReceiveBufferSize,
                                                   std::min(d.Length, kReceiveBufferSize));
            d.From = from[static_cast<unsigned>(i)];
            if (onDatagram_)
                onDatagram_(d);
        }
        if (onBurstEnd_)
            onBurstEnd_();
    }
}

} // namespace bridge
