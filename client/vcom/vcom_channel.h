#pragma once
// One serial channel between the virtual port and the device's TCP service,
// without port, socket or timer: what is read from the port is gathered into
// one buffer of at most 8192 bytes and leaves as one frame when the send delay
// has passed or the next read would not fit; frames from the device are split,
// their line states applied and their data written to the port.

#include "client/vcom/driver_params.h"
#include "client/vcom/vcom_frame.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vcom {

// What the channel reaches outside itself.
class IVcomChannelIo {
public:
    virtual ~IVcomChannelIo() = default;
    // Copies at most n bytes the application wrote into buf; returns how many.
    virtual qint64 PortRead(char* buf, qint64 n) = 0;
    // Hands bytes to the application; returns how many were accepted.
    virtual qint64 PortWrite(const QByteArray& data) = 0;
    // The device's CTS, DSR and DCD.
    virtual void PortSetLines(const TLineStates& lines) = 0;
    virtual bool LinkUp() const = 0;
    // Queues bytes on the connection; false when that failed.
    virtual bool LinkSend(const QByteArray& bytes) = 0;
    virtual void Debug(const QString& line) = 0;
    // Whether debug lines are kept; the per-frame ones are only built then.
    virtual bool DebugOn() const { return true; }
    virtual void Error(const QString& message) = 0;
};

enum class TAfterRead {
    Nothing,      // nothing was read
    RestartTimer, // the send delay starts again
    Flushed,      // the buffer left at once
};

enum class TNetResult {
    Nothing,   // nothing pending
    Waiting,   // the first frame is not complete yet
    Delivered, // frames were taken and handled
    Oversize,  // a header declares more than 8192 bytes: the stream cannot go on
};

class TVcomChannel {
public:
    TVcomChannel(int channel, IVcomChannelIo& io) : channel_(channel), io_(io) {}

    // The application has `count` bytes waiting on the port (RxChar).
    TAfterRead RxChar(qint64 count);
    // Frames and sends the buffer (VP_SendData); false when empty or not sent.
    bool SendData();
    // A frame without data carrying DTR and RTS (SendSignalsToTCP).
    bool SendSignals();
    // Application line changes; each sends the line states.
    void SetDtr(bool on);
    void SetRts(bool on);
    std::uint8_t Signals() const { return ClientSignals(dtr_, rts_); }

    // Bytes pending on the connection (at most kLookAhead are looked at);
    // `taken` is how many of them the caller must now remove.
    TNetResult NetData(const QByteArray& pending, int& taken);

    // The connection came up: counters reset, line states sent.
    void Connected();

    // The driver parameters decide the send delay and immediate sending.
    void SetDriver(const tTreiberparam& driver, double multiplier);
    const tTreiberparam& Driver() const { return driver_; }
    int SendDelayMs() const { return sendDelayMs_; }
    void SetSendDelayMs(int ms) { sendDelayMs_ = ms < 0 ? 0 : ms; }

    qint64 Buffered() const { return buffer_.size(); }
    quint32 RecBytes() const { return recBytes_; }
    quint32 SendBytes() const { return sendBytes_; }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    int Channel() const { return channel_; }

private:
    QString Tag() const;

    int channel_;
    IVcomChannelIo& io_;
    QByteArray buffer_;
    bool dtr_ = false;
    bool rts_ = false;
    quint32 recBytes_ = 0;
    quint32 sendBytes_ = 0;
    tTreiberparam driver_;
    int sendDelayMs_ = 1000;
    bool immediate_ = false;
};

} // namespace vcom
