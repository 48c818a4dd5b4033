#pragma once
// The per-channel parts of TVcomLan (inside the vcom area only).

#include "client/vcom/U_vcomlan.h"
#include "platform/vcom_port.h"

#include <QTcpSocket>

namespace vcom {

// Unsent bytes on a connection above which the port is not read any more.
inline constexpr qint64 kSocketHighWater = 256 * 1024;
// Bytes waiting for the application above which the connection is not read.
inline constexpr qint64 kPortHighWater = 64 * 1024;

class TVcomLan::TChannelIo : public IVcomChannelIo {
public:
    TChannelIo(TVcomLan& owner, int ch);
    qint64 PortRead(char* buf, qint64 n) override;
    qint64 PortWrite(const QByteArray& data) override;
    void PortSetLines(const TLineStates& lines) override;
    bool LinkUp() const override;
    bool LinkSend(const QByteArray& bytes) override;
    void Debug(const QString& line) override;
    bool DebugOn() const override;
    void Error(const QString& message) override;

private:
    TVcomLan& owner_;
    int ch_;
};

struct TVcomLan::TChannelRt {
    std::unique_ptr<platform::TVirtualSerialPort> port;
    std::unique_ptr<QTcpSocket> sock;
    std::unique_ptr<TChannelIo> io;
    std::unique_ptr<TVcomChannel> core;
    QTimer sndTimer;
    TPortColour colour = TPortColour::Normal;
    TLineStates lines;
    bool attempt = false;      // left the unconnected state since the last Closed
    bool wasConnected = false; // reached Connected in this attempt
    QAbstractSocket::SocketError lastError = QAbstractSocket::UnknownSocketError;
    QString addr;           // device address of this attempt
    bool receiving = false; // SocketReadable is running
    bool reading = false;   // PortRxChar is running
};

} // namespace vcom
