/*
 * Encodes and scans the channel frame format. EncodeFrame builds one header plus data. ScanFrames
 * walks headers from the start of the pending bytes, copying each complete frame until the
 * look-ahead runs out or a header is too large.
 */
#include "client/vcom/vcom_frame.h"

#include <algorithm>

namespace vcom {

std::uint8_t ClientSignals(bool dtr, bool rts) {
    return static_cast<std::uint8_t>((dtr ? 0x02 : 0x00) | (rts ? 0x01 : 0x00));
}

TLineStates DeviceLineStates(std::uint8_t signal) {
    return {(signal & 0x01) != 0, (signal & 0x02) != 0, (signal & 0x04) != 0};
}

QByteArray EncodeFrame(std::uint8_t signal, const QByteArray& data) {
    // Example: 10000 bytes are cut to 8192 and written with the length bytes 0x20 0x00.
    const int n = std::min<int>(static_cast<int>(data.size()), kMaxFrameData);
    QByteArray frame;
    frame.reserve(kFrameHeader + n);
    frame.append(static_cast<char>((n >> 8) & 0xff));
    frame.append(static_cast<char>(n & 0xff));
    frame.append(static_cast<char>(signal));
    frame.append(data.constData(), n);
    return frame;
}

TFrameScan ScanFrames(const QByteArray& pending) {
    TFrameScan scan;
    const int avail = std::min<int>(static_cast<int>(pending.size()), kLookAhead);
    scan.available = avail;
    if (avail == 0)
        return scan;
    const auto byte = [&pending](int i) { return static_cast<std::uint8_t>(pending.at(i)); };
    int pos = 0;
    // Two bytes are enough to read a length; a lone trailing byte ends the loop.
    while (avail - pos >= 2) {
        const int n = (byte(pos) << 8) | byte(pos + 1);
        if (n > kMaxFrameData) {
            if (scan.frames.empty()) {
                scan.result = TScanResult::Oversize;
                scan.declared = n;
                return scan;
            }
            break; // deliver what came before; the bad header is met next time
        }
        // Example: with 5 bytes looked at and a header declaring 4, 5 < 7, so the frame waits.
        if (avail - pos < kFrameHeader + n)
            break;
        TRxFrame f;
        f.signal = byte(pos + 2);
        f.data = pending.mid(pos + kFrameHeader, n);
        f.offset = pos;
        scan.frames.push_back(std::move(f));
        pos += kFrameHeader + n;
    }
    scan.taken = pos;
    if (!scan.frames.empty()) {
        scan.result = TScanResult::Frames;
        return scan;
    }
    scan.result = TScanResult::Incomplete;
    // declared is -1 when only one byte was available.
    scan.declared = avail >= 2 ? ((byte(0) << 8) | byte(1)) : -1;
    return scan;
}

} // namespace vcom
