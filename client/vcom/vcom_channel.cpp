/*
 * Moves bytes between the virtual port and the device connection through the injected
 * IVcomChannelIo. RxChar gathers port reads in buffer_ and tells the caller whether to restart its
 * send-delay timer, and SendData sends the buffer as one frame. NetData splits pending connection
 * bytes into frames, applying each frame's line states before writing its data to the port. DTR
 * and RTS travel in the signal byte of every outgoing frame.
 */
#include "client/vcom/vcom_channel.h"

#include <algorithm>

namespace vcom {

QString TVcomChannel::Tag() const {
    return QStringLiteral("TCP%1: ").arg(channel_);
}

TAfterRead TVcomChannel::RxChar(qint64 count) {
    if (count <= 0)
        return TAfterRead::Nothing;
    // A read that would not fit sends what is gathered first.
    if (count + buffer_.size() > kMaxFrameData && !buffer_.isEmpty())
        SendData();
    // room is at least 1, because the buffer never exceeds kMaxFrameData and a read that would
    // overflow it emptied it first. Example: with 8000 buffered and count 500, 8500 > 8192, so
    // SendData runs, then room is 8192 and n is 500.
    const qint64 room = kMaxFrameData - buffer_.size();
    const qint64 n = std::min(count, room);
    const qsizetype before = buffer_.size();
    buffer_.resize(before + n);
    qint64 got = io_.PortRead(buffer_.data() + before, n);
    // A negative or too large PortRead result is clamped, so the shrink below keeps the earlier
    // bytes and drops only the unread room.
    got = std::clamp<qint64>(got, 0, n);
    buffer_.resize(before + got);
    if (io_.DebugOn())
        io_.Debug(
            QStringLiteral("VCOM: Data received Length:%1 - %2 - %3").arg(count).arg(buffer_.size()).arg(n));
    // Bytes left from earlier reads keep the timer logic going even when this read brought
    // nothing.
    if (got == 0 && buffer_.isEmpty())
        return TAfterRead::Nothing;
    // Without a send delay (none given by the device, or below 1 ms) a timer
    // would never fire, so the data leaves at once.
    if ((channel_ == 2 && immediate_) || sendDelayMs_ <= 0 || buffer_.size() >= kMaxFrameData) {
        SendData();
        return TAfterRead::Flushed;
    }
    return TAfterRead::RestartTimer;
}

bool TVcomChannel::SendData() {
    if (buffer_.isEmpty())
        return false;
    // The buffer is cleared and counted in sendBytes_ even when the link is down or the send
    // fails.
    const auto n = static_cast<quint32>(buffer_.size());
    bool sent = false;
    if (io_.LinkUp()) {
        sent = io_.LinkSend(EncodeFrame(Signals(), buffer_));
        if (sent && io_.DebugOn())
            io_.Debug(QStringLiteral("VCOM>TCP: Data send Length:%1").arg(n));
    } else {
        io_.Debug(QStringLiteral("NOT READY%1").arg(n));
    }
    buffer_.clear();
    sendBytes_ += n;
    return sent;
}

// Sends a zero-length frame with the current DTR and RTS bits; a down link or a failed send is
// only logged, and true is returned in every case.
bool TVcomChannel::SendSignals() {
    if (!io_.LinkUp())
        return true;
    io_.Debug(QStringLiteral("VCOM: Send Signals To TCP1"));
    if (!io_.LinkSend(EncodeFrame(Signals(), {}))) {
        io_.Debug(QStringLiteral("Exception: SendSignalsToTCP"));
        return true;
    }
    if (channel_ == 2)
        io_.Debug(QStringLiteral("TCP: Signals sendet to TCP"));
    return true;
}

void TVcomChannel::SetDtr(bool on) {
    io_.Debug(QStringLiteral("VCOM: DTR switch to:%1").arg(on ? 1 : 0));
    dtr_ = on;
    SendSignals();
}

void TVcomChannel::SetRts(bool on) {
    io_.Debug(QStringLiteral("VCOM: RTS switch to:%1").arg(on ? 1 : 0));
    rts_ = on;
    SendSignals();
}

TNetResult TVcomChannel::NetData(const QByteArray& pending, int& taken) {
    taken = 0;
    // taken stays 0 for Empty, Incomplete and Oversize, so the caller removes nothing in those
    // cases.
    const TFrameScan scan = ScanFrames(pending);
    switch (scan.result) {
    case TScanResult::Empty:
        return TNetResult::Nothing;
    case TScanResult::Incomplete:
        io_.Debug(
            QStringLiteral("TCP1: Wait for next Frameevent%1-%2").arg(scan.declared).arg(scan.available));
        return TNetResult::Waiting;
    case TScanResult::Oversize:
        io_.Debug(QStringLiteral("%1Frame length %2 over %3, closing")
                      .arg(Tag())
                      .arg(scan.declared)
                      .arg(kMaxFrameData));
        return TNetResult::Oversize;
    case TScanResult::Frames:
        break;
    }
    taken = scan.taken;
    const bool debug = io_.DebugOn();
    if (debug)
        io_.Debug(QStringLiteral("TCP: DataAvailable: %1").arg(scan.taken));
    for (const TRxFrame& f : scan.frames) {
        // Each frame's line states are applied before its data, so a zero-length frame still
        // changes CTS, DSR and DCD.
        io_.PortSetLines(DeviceLineStates(f.signal));
        const auto n = static_cast<qint64>(f.data.size());
        if (n > 0) {
            if (debug)
                io_.Debug(QStringLiteral("TCP1: Data received Length:%1 IDX:%2").arg(n).arg(f.offset));
            if (io_.PortWrite(f.data) != n) {
                io_.Error(
                    QStringLiteral("Number of characters to virtual COM-Port%1 is not equal to the number "
                                   "of characters get as feedback.")
                        .arg(channel_));
                // A short port write stops the loop, yet taken already covers every scanned frame,
                // so the frames after it are removed without being written.
                break;
            }
        }
        recBytes_ += static_cast<quint32>(n);
    }
    return TNetResult::Delivered;
}

void TVcomChannel::Connected() {
    // Counters restart per connection, and the current lines go out at once.
    recBytes_ = 0;
    sendBytes_ = 0;
    SendSignals();
}

void TVcomChannel::SetDriver(const tTreiberparam& driver, double multiplier) {
    driver_ = driver;
    sendDelayMs_ = vcom::SendDelayMs(driver, multiplier);
    immediate_ = SendsImmediately(driver);
}

} // namespace vcom
