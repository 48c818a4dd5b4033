/*
 * Tests the channel framing. EncodeFrame writes a two-byte big-endian data length, one signal
 * byte, then the data. ScanFrames splits a pending buffer into whole frames and reports how many
 * bytes they took, so the caller drops those and keeps any partial tail. DeviceLineStates turns
 * the low three bits of a device signal byte into line states.
 */
#include "client/vcom/vcom_frame.h"

#include <gtest/gtest.h>

using namespace vcom;

namespace {
// Builds a byte array from int values, so zero bytes and bytes above 0x7f can be written inline.
QByteArray Bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b)
        out.append(static_cast<char>(v));
    return out;
}
} // namespace

TEST(VcomFrame, EncodeCarriesLengthSignalAndData) {
    EXPECT_EQ(EncodeFrame(ClientSignals(true, false), {}), Bytes({0x00, 0x00, 0x02}));
    EXPECT_EQ(EncodeFrame(ClientSignals(true, true), "ab"), Bytes({0x00, 0x02, 0x03, 'a', 'b'}));
    // A frame of kMaxFrameData bytes fills the look-ahead exactly, so kLookAhead is kMaxFrameData
    // plus the three header bytes. The length bytes 0x20 0x00 show that kMaxFrameData is 0x2000.
    const QByteArray big(kMaxFrameData, 'x');
    const QByteArray f = EncodeFrame(0, big);
    ASSERT_EQ(f.size(), kLookAhead);
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x20);
    EXPECT_EQ(static_cast<unsigned char>(f[1]), 0x00);
}

TEST(VcomFrame, DeviceSignalBits) {
    EXPECT_EQ(DeviceLineStates(0x07), (TLineStates{true, true, true}));
    EXPECT_EQ(DeviceLineStates(0x00), (TLineStates{}));
    // 0xf9 sets bit 0 but clears bits 1 and 2, and its high bits are ignored.
    EXPECT_EQ(DeviceLineStates(0xf9), (TLineStates{true, false, false}));
}

TEST(VcomFrame, ScanSplitsCompleteFramesOnly) {
    struct Case {
        const char* name;
        QByteArray pending;
        TScanResult result;
        int frames;
        int taken;
    };
    const QByteArray two = Bytes({0, 2, 1, 'a', 'b', 0, 0, 7});
    const QByteArray splitHead = Bytes({0, 5, 7, 'h', 'e'});
    // A length of 0x2001, one above kMaxFrameData, gives Oversize. A good frame ahead of a bad
    // header is still returned with taken 3, which leaves the bad header pending.
    const Case cases[] = {
        {"empty", {}, TScanResult::Empty, 0, 0},
        {"one byte", Bytes({0}), TScanResult::Incomplete, 0, 0},
        {"two frames in one segment", two, TScanResult::Frames, 2, 8},
        {"frame split across segments", splitHead, TScanResult::Incomplete, 0, 0},
        {"frame then half frame", two + splitHead, TScanResult::Frames, 2, 8},
        {"oversize header", Bytes({0x20, 0x01, 0}), TScanResult::Oversize, 0, 0},
        {"good frame before oversize", Bytes({0, 0, 1, 0xff, 0xff, 0}), TScanResult::Frames, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameScan s = ScanFrames(c.pending);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(static_cast<int>(s.frames.size()), c.frames);
        EXPECT_EQ(s.taken, c.taken);
    }
    const TFrameScan s = ScanFrames(two);
    EXPECT_EQ(s.frames[0].data, QByteArray("ab"));
    EXPECT_EQ(s.frames[0].signal, 1);
    // offset is where a frame's header starts in the buffer, and the first frame takes 3 + 2 = 5
    // bytes.
    EXPECT_EQ(s.frames[1].offset, 5);
    EXPECT_EQ(s.frames[1].signal, 7);
}

TEST(VcomFrame, LookAheadIsLimited) {
    // Three full frames pending: only the first fits into the look-ahead.
    const QByteArray full = EncodeFrame(0, QByteArray(kMaxFrameData, 'z'));
    // Each frame is kLookAhead long, so the available bytes are capped at one frame.
    const TFrameScan s = ScanFrames(full + full + full);
    EXPECT_EQ(s.available, kLookAhead);
    ASSERT_EQ(s.frames.size(), 1U);
    EXPECT_EQ(s.taken, kLookAhead);
}
