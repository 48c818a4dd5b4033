/*
 * Tests `TVcomChannel` through `TRecordingIo`, which stands in for both the serial port and the
 * network link. Bytes the application wrote wait in `portQueue` until `RxChar` reads them. Frames
 * the channel sends are collected in `sent`, and bytes and line states it delivers to the port
 * land in `toApp` and `lines`. The tests cover the 8192-byte send buffer, flush timing set by the
 * driver parameters, frame parsing of network data with partial and oversize frames, and
 * line-state frames.
 */
#include "client/vcom/vcom_channel.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace vcom;

namespace {

// An in-memory port and connection that record what the channel does.
struct TRecordingIo : IVcomChannelIo {
    QByteArray portQueue;    // what the application wrote and the channel has not read
    QByteArray toApp;        // what the channel wrote to the port
    // A value of 0 or more simulates a port that accepts at most that many bytes per write.
    qint64 portAccepts = -1; // < 0: everything
    std::vector<TLineStates> lines;
    bool up = true;
    std::vector<QByteArray> sent;
    QStringList debug;
    QStringList errors;

    // Copies at most `n` bytes and removes them from the queue, so repeated reads see the rest.
    qint64 PortRead(char* buf, qint64 n) override {
        const qint64 k = std::min<qint64>(n, portQueue.size());
        std::memcpy(buf, portQueue.constData(), static_cast<std::size_t>(k));
        portQueue.remove(0, k);
        return k;
    }
    qint64 PortWrite(const QByteArray& data) override {
        const qint64 k = portAccepts < 0 ? data.size() : std::min<qint64>(portAccepts, data.size());
        toApp.append(data.left(k));
        return k;
    }
    void PortSetLines(const TLineStates& l) override { lines.push_back(l); }
    bool LinkUp() const override { return up; }
    bool LinkSend(const QByteArray& b) override {
        sent.push_back(b);
        return true;
    }
    void Debug(const QString& line) override { debug.append(line); }
    void Error(const QString& m) override { errors.append(m); }

    // Lets the channel read everything the application wrote, as port events would.
    void Drain(TVcomChannel& ch) {
        // Each round offers the whole remaining queue size. The channel may read less, for example
        // when its buffer is full, so the loop repeats until the queue is empty.
        while (!portQueue.isEmpty())
            ch.RxChar(portQueue.size());
    }
    // Subtracting `kFrameHeader` gives the payload length of each sent frame.
    std::vector<int> FrameSizes() const {
        std::vector<int> sizes;
        for (const QByteArray& f : sent)
            sizes.push_back(static_cast<int>(f.size()) - kFrameHeader);
        return sizes;
    }
};

} // namespace

// The first read fills the 8192-byte buffer, which is sent at once, and leaves 10000 - 8192 = 1808
// bytes queued. Those are buffered and wait for the timer, and `SendData` sends them as a second
// frame.
TEST(VcomChannel, TenThousandBytesLeaveAs8192And1808) {
    TRecordingIo io;
    TVcomChannel ch(1, io);
    io.portQueue = QByteArray(10000, 'a');
    EXPECT_EQ(ch.RxChar(10000), TAfterRead::Flushed); // a full buffer leaves at once
    EXPECT_EQ(io.portQueue.size(), 1808);
    EXPECT_EQ(ch.RxChar(1808), TAfterRead::RestartTimer);
    EXPECT_TRUE(ch.SendData()); // the send delay ran out
    EXPECT_EQ(io.FrameSizes(), (std::vector<int>{8192, 1808}));
    EXPECT_EQ(ch.SendBytes(), 10000U);
}

// After 8000 bytes only 192 bytes of room remain, so the 500-byte read first sends the 8000
// buffered bytes and then keeps the 500.
TEST(VcomChannel, ReadThatDoesNotFitFlushesFirst) {
    TRecordingIo io;
    TVcomChannel ch(1, io);
    io.portQueue = QByteArray(8000, 'a');
    EXPECT_EQ(ch.RxChar(8000), TAfterRead::RestartTimer);
    EXPECT_TRUE(io.sent.empty());
    io.portQueue = QByteArray(500, 'b');
    EXPECT_EQ(ch.RxChar(500), TAfterRead::RestartTimer);
    EXPECT_EQ(io.FrameSizes(), (std::vector<int>{8000}));
    EXPECT_EQ(ch.Buffered(), 500);
}

// 30000 bytes arrive in 3001-byte writes. Each sent frame must parse as exactly one frame, and
// their payloads joined must equal the input byte for byte.
TEST(VcomChannel, EveryByteArrivesInOrder) {
    TRecordingIo io;
    TVcomChannel ch(1, io);
    QByteArray all;
    for (int i = 0; i < 30000; ++i)
        all.append(static_cast<char>(i * 7));
    for (int off = 0; off < all.size(); off += 3001) {
        io.portQueue.append(all.mid(off, 3001));
        io.Drain(ch);
    }
    ch.SendData();
    QByteArray got;
    for (const QByteArray& f : io.sent) {
        const TFrameScan s = ScanFrames(f);
        ASSERT_EQ(s.frames.size(), 1U);
        got.append(s.frames[0].data);
    }
    EXPECT_EQ(got, all);
}

// With the factor 0.1, a4 = 100 gives a 10 ms delay and buffers until the timer runs out, while a4
// = 5 gives 0 ms and flushes at once. The driver ID flushes immediately only on channel 2.
TEST(VcomChannel, SendDelayZeroAndImmediateDriverFlushAtOnce) {
    tTreiberparam riv;
    riv.ID = QStringLiteral("x RE-RIV-ORO y");
    riv.Site[0][4] = 100;
    struct Case {
        const char* name;
        int channel;
        int a4;
        bool riv;
        TAfterRead expected;
    };
    const Case cases[] = {
        {"delay 10 ms", 1, 100, false, TAfterRead::RestartTimer},
        {"delay 0 ms", 1, 5, false, TAfterRead::Flushed},
        {"channel 2 immediate ID", 2, 100, true, TAfterRead::Flushed},
        {"channel 1 ignores immediate ID", 1, 100, true, TAfterRead::RestartTimer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingIo io;
        TVcomChannel ch(c.channel, io);
        // Every case resets `Site[0][4]` to its own `a4`, including the case that copies `riv`.
        tTreiberparam d = c.riv ? riv : tTreiberparam{};
        d.Site[0][4] = c.a4;
        ch.SetDriver(d, 0.1);
        io.portQueue = "hi";
        EXPECT_EQ(ch.RxChar(2), c.expected);
    }
}

// With the link down the read bytes are dropped, not buffered, so there is nothing to send and a
// debug line is written.
TEST(VcomChannel, NotConnectedDropsWithDebugLine) {
    TRecordingIo io;
    io.up = false;
    TVcomChannel ch(1, io);
    io.portQueue = "abc";
    ch.RxChar(3);
    EXPECT_FALSE(ch.SendData());
    EXPECT_TRUE(io.sent.empty());
    EXPECT_EQ(ch.Buffered(), 0);
    EXPECT_TRUE(io.debug.contains("NOT READY3"));
}

// Each line change sends a 3-byte frame with length 0 and a signal byte holding both lines: DTR
// alone is 0x02, DTR with RTS is 0x03, RTS alone is 0x01. A data frame carries the current signal
// byte too, here 0x01 after DTR was dropped.
TEST(VcomChannel, LineChangesSendBothLines) {
    TRecordingIo io;
    TVcomChannel ch(1, io);
    ch.SetDtr(true);
    ch.SetRts(true);
    ch.SetDtr(false);
    const std::vector<QByteArray> expected{QByteArray("\0\0\x02", 3), QByteArray("\0\0\x03", 3),
                                           QByteArray("\0\0\x01", 3)};
    EXPECT_EQ(io.sent, expected);
    io.portQueue = "z";
    ch.RxChar(1);
    ch.SendData();
    EXPECT_EQ(io.sent.back(), QByteArray("\0\x01\x01"
                                         "z",
                                         4));
    // Down: nothing goes out.
    io.up = false;
    // While the link is down a line change sends no frame.
    ch.SetDtr(true);
    EXPECT_EQ(io.sent.size(), 4U);
}

// The 11 bytes hold a 5-byte data frame with signal 7 followed by an empty frame with signal 0.
// The port gets "hello" and two line states, all on and then all off, and all 11 bytes are taken.
TEST(VcomChannel, DeviceFramesReachThePort) {
    TRecordingIo io;
    TVcomChannel ch(1, io);
    int taken = 0;
    QByteArray pending("\x00\x05\x07"
                       "hello\x00\x00\x00",
                       11);
    EXPECT_EQ(ch.NetData(pending, taken), TNetResult::Delivered);
    EXPECT_EQ(taken, 11);
    EXPECT_EQ(io.toApp, "hello");
    ASSERT_EQ(io.lines.size(), 2U);
    EXPECT_EQ(io.lines[0], (TLineStates{true, true, true}));
    EXPECT_EQ(io.lines[1], (TLineStates{}));
    EXPECT_EQ(ch.RecBytes(), 5U);

    // A frame split over two segments waits for its last byte.
    EXPECT_EQ(ch.NetData(QByteArray("\x00\x03\x01"
                                    "ab",
                                    5),
                         taken),
              TNetResult::Waiting);
    // Nothing is taken while the frame is incomplete, so the caller must offer the same bytes
    // again together with the rest.
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(ch.NetData(QByteArray("\x00\x03\x01"
                                    "abc",
                                    6),
                         taken),
              TNetResult::Delivered);
    EXPECT_EQ(io.toApp, "helloabc");

    // A length of 0xffff is rejected as oversize, and nothing is taken.
    EXPECT_EQ(ch.NetData(QByteArray("\xff\xff\x00", 3), taken), TNetResult::Oversize);
    EXPECT_EQ(taken, 0);
}

// The port accepts only 2 of "abc". The rest of that write and the following frame "z" are
// dropped, yet all 10 bytes count as taken and exactly one error names the port.
TEST(VcomChannel, ShortPortWriteDropsRestOfRead) {
    TRecordingIo io;
    io.portAccepts = 2;
    TVcomChannel ch(2, io);
    int taken = 0;
    EXPECT_EQ(ch.NetData(QByteArray("\x00\x03\x00"
                                    "abc\x00\x01\x00"
                                    "z",
                                    10),
                         taken),
              TNetResult::Delivered);
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(io.toApp, "ab");
    ASSERT_EQ(io.errors.size(), 1);
    EXPECT_TRUE(io.errors[0].contains("COM-Port2"));
}

// Bytes read while the link was down are not counted. `Connected` sends the current line state,
// DTR only, as the single frame, and the byte counter reads 0.
TEST(VcomChannel, ConnectResetsCountersAndSendsLines) {
    TRecordingIo io;
    io.up = false;
    TVcomChannel ch(1, io);
    io.portQueue = "abc";
    ch.RxChar(3);
    ch.SendData();
    ch.SetDtr(true);
    io.up = true;
    ch.Connected();
    EXPECT_EQ(ch.SendBytes(), 0U);
    ASSERT_EQ(io.sent.size(), 1U);
    EXPECT_EQ(io.sent[0], QByteArray("\0\0\x02", 3));
}
