// The tunnel socket on the loopback address: datagrams arrive whole, longer ones
// are reported with their real length and never copied past the buffer, and
// opening and closing leaves no thread or descriptor behind.
#include "service/bridge/tunnel_socket.h"
#include "tests/bridge/proc_counts.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using bridge::TTunnelSocket;

namespace {

// One record per delivered datagram: the length the socket reported, the bytes actually handed
// over, the truncation flag, and the last byte, which shows the content arrived in order.
struct Received {
    std::size_t length;
    std::size_t copied;
    bool truncated;
    std::uint8_t last;
};

class TunnelSocketTest : public ::testing::Test {
protected:
    TTunnelSocket socket;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Received> got;

    // The socket is bound to loopback with port 0. The callback may run off the test thread, so it
    // appends under the mutex and wakes waitFor.
    void open() {
        QString error;
        ASSERT_TRUE(socket.Open(
            htonl(INADDR_LOOPBACK), 0,
            [this](const TTunnelSocket::TDatagram& d) {
                std::lock_guard lock(mutex);
                got.push_back(
                    {d.Length, d.Data.size(), d.Truncated, d.Data.empty() ? std::uint8_t(0) : d.Data.back()});
                cv.notify_all();
            },
            error))
            << error.toStdString();
    }

    // A fresh peer socket each time, filled with 0, 1, 2, ... so the last byte is (size-1) mod
    // 256. LocalPort goes into sin_port unchanged, so it is already in network byte order, the
    // same form Open takes.
    void sendFromPeer(std::size_t size) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = socket.LocalPort();
        ASSERT_EQ(::sendto(fd, data.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(size));
        ::close(fd);
    }

    // Returns false if fewer than count datagrams arrived within 5 seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= count; });
    }
};

// The sizes straddle the buffer: exactly its size, one byte over, far over, then a small one that
// must still arrive whole. Loopback keeps the order, so got[i] pairs with sizes[i]. The last byte
// is checked only for untruncated datagrams, because truncated data stops at the buffer end.
TEST_F(TunnelSocketTest, OversizeDatagramsAreFlaggedNotCopied) {
    open();
    const std::size_t sizes[] = {100, TTunnelSocket::kReceiveBufferSize,
                                 TTunnelSocket::kReceiveBufferSize + 1, 9000, 14};
    for (const std::size_t s : sizes)
        sendFromPeer(s);
    ASSERT_TRUE(waitFor(std::size(sizes)));
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const bool tooLong = sizes[i] > TTunnelSocket::kReceiveBufferSize;
        EXPECT_EQ(got[i].length, sizes[i]);
        EXPECT_EQ(got[i].truncated, tooLong);
        EXPECT_EQ(got[i].copied, std::min(sizes[i], TTunnelSocket::kReceiveBufferSize));
        if (!tooLong) {
            EXPECT_EQ(got[i].last, static_cast<std::uint8_t>(sizes[i] - 1));
        }
    }
}

// The first open and close happen before counting, so anything created once per process is already
// in the baseline. got grows across cycles, so cycle i waits for i+1 records.
TEST_F(TunnelSocketTest, OpenCloseCyclesLeaveNothingBehind) {
    open();
    socket.Close();
    const int fds = bridgetest::OpenFdCount();
    const int threads = bridgetest::ThreadCount();
    for (int i = 0; i < 20; ++i) {
        open();
        sendFromPeer(60);
        ASSERT_TRUE(waitFor(static_cast<std::size_t>(i) + 1));
        socket.Close();
        EXPECT_FALSE(socket.IsOpen());
    }
    EXPECT_EQ(bridgetest::OpenFdCount(), fds);
    EXPECT_EQ(bridgetest::ThreadCount(), threads);
}

// A second socket on the same port must fail with an error text starting with "bind" and end up
// not open.
TEST_F(TunnelSocketTest, BindFailureLeavesSocketClosed) {
    open();
    TTunnelSocket second;
    QString error;
    EXPECT_FALSE(second.Open(htonl(INADDR_LOOPBACK), socket.LocalPort(), nullptr, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("bind"))) << error.toStdString();
    EXPECT_FALSE(second.IsOpen());
}

} // namespace
