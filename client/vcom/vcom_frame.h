#pragma once
// The byte format of a serial channel's TCP connection, the same both ways:
// a 2-byte big-endian data length N (0..8192), one signal byte, N data bytes.
// A frame with N = 0 carries only the line states.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace vcom {

inline constexpr int kMaxFrameData = 8192;
inline constexpr int kFrameHeader = 3;
// The receiver looks at and takes at most this many bytes at a time.
inline constexpr int kLookAhead = kMaxFrameData + kFrameHeader;

// Client → device signal byte: bit 0 RTS, bit 1 DTR.
std::uint8_t ClientSignals(bool dtr, bool rts);

// Device → client signal byte: bit 0 CTS, bit 1 DSR, bit 2 DCD; the rest ignored.
struct TLineStates {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool operator==(const TLineStates&) const = default;
};
TLineStates DeviceLineStates(std::uint8_t signal);

// One frame; data longer than kMaxFrameData is a programming error and is cut.
QByteArray EncodeFrame(std::uint8_t signal, const QByteArray& data);

struct TRxFrame {
    std::uint8_t signal = 0;
    QByteArray data;
    int offset = 0; // where the frame starts in the bytes taken
};

enum class TScanResult {
    Empty,      // nothing pending
    Frames,     // at least one complete frame at the start
    Incomplete, // the first frame has not fully arrived yet
    Oversize,   // the first header declares more than kMaxFrameData bytes
};

struct TFrameScan {
    TScanResult result = TScanResult::Empty;
    std::vector<TRxFrame> frames;
    int taken = 0;     // bytes the complete frames occupy at the start
    int declared = 0;  // N of the first frame when Incomplete or Oversize
    int available = 0; // bytes looked at
};

// Splits the complete frames off the start of the pending bytes, looking at
// no more than kLookAhead of them. Pure: the caller takes `taken` bytes.
TFrameScan ScanFrames(const QByteArray& pending);

} // namespace vcom
