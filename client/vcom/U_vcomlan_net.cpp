// The control exchange over UDP and the TCP connection of each channel.
#include "client/config/U_wait.h"
#include "client/vcom/U_vcomlan.h"
#include "client/vcom/U_vcomlan_rt.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace vcom {
namespace {

// Turns a socket state into the word used in debug lines; Unconnected and Closing both read
// "Closed", host lookup and connecting both read "Connecting", and a value outside the enum reads
// "Invalid".
QString StateName(QAbstractSocket::SocketState s) {
    switch (s) {
    case QAbstractSocket::UnconnectedState:
    case QAbstractSocket::ClosingState:
        return QStringLiteral("Closed");
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return QStringLiteral("Connecting");
    case QAbstractSocket::ConnectedState:
        return QStringLiteral("Connected");
    case QAbstractSocket::BoundState:
        return QStringLiteral("Bound");
    case QAbstractSocket::ListeningState:
        return QStringLiteral("Listening");
    }
    return QStringLiteral("Invalid");
}

} // namespace

// ---- UDP control ------------------------------------------------------------

quint16 TVcomLan::UdpLocalPort() const {
    // The socket is bound to port 0, so this is the port the system picked at the last successful
    // bind; each rebinding in SetUDPBindingIP can change it.
    return udp_->localPort();
}

// The device address used for both the UDP exchange and the TCP connection: the DNS name when
// IP_DNS is set, otherwise the literal IP.
QString TVcomLan::GetClientIP() const {
    return VClient.IP_DNS ? VClient.DNSName : VClient.IP;
}

// Called before every exchange, so a changed LocalIP or BindAll setting takes effect on the next
// request; it rebinds only when the wanted address differs from the last one or the socket is no
// longer bound.
void TVcomLan::SetUDPBindingIP() {
    const QString wanted = settings_.BindAll ? QStringLiteral("0.0.0.0") : settings_.LocalIP;
    if (wanted == udpBound_ && udp_->state() == QAbstractSocket::BoundState)
        return;
    // The socket is closed before binding again because a bound QUdpSocket cannot bind a second
    // time. udpBound_ is updated even when the bind fails; the next call still retries, because
    // the state is then not Bound.
    udp_->close();
    udpBound_ = wanted;
    if (!udp_->bind(QHostAddress(wanted), 0))
        AddDebug(1, QStringLiteral("UDP: Status: ") + udp_->errorString());
    else
        AddDebug(1, QStringLiteral("UDP: Status: bound to ") + wanted);
}

// Drains every queued datagram in one call and stops at the first invalid one. Each payload goes
// to control_ with only its sender port, and that port alone selects the channel slot.
void TVcomLan::UdpReadable() {
    while (udp_->hasPendingDatagrams()) {
        const QNetworkDatagram d = udp_->receiveDatagram();
        if (!d.isValid())
            break;
        AddDebug(1, QStringLiteral("UDP: Received Data Length: %1 From:%2")
                        .arg(d.data().size())
                        .arg(d.senderAddress().toString()));
        control_.Datagram(d.data(), static_cast<std::uint16_t>(d.senderPort()));
    }
}

// Begin stores the request's code, the datagram is sent, and the wait ends once Waiting(code)
// turns false. That happens when Datagram marks the exchange answered, or when a nested Begin
// replaces the code. End gives true only for pcAnswered and always leaves the control idle.
bool TVcomLan::Exchange(TUdpRequest request, const QString& ip, int port, std::uint8_t active) {
    const std::uint8_t code = control_.Begin(request);
    SetUDPBindingIP();
    const QHostAddress to(ip);
    const QByteArray bytes = RequestBytes(request, active);
    // An address that does not parse as a numeric host address, or a port outside 1..65535, fails
    // before anything is sent, just like a short write.
    if (to.isNull() || port <= 0 || port > 65535 ||
        udp_->writeDatagram(bytes, to, static_cast<quint16>(port)) != bytes.size()) {
        AddDebug(1, QStringLiteral("UDP: Exception: cannot send to ") + ip + QLatin1Char(':') +
                        QString::number(port));
        // The code is cleared only while it is still this exchange's own, so a nested exchange
        // that took it over is not reset here.
        if (control_.Waiting(code))
            control_.Timeout();
        return control_.End();
    }
    WaitUntil([this, code] { return !control_.Waiting(code); }, kUdpAnswerTimeoutMs);
    if (control_.Waiting(code))
        control_.Timeout();
    return control_.End();
}

bool TVcomLan::UDP_Req_TCPActive(const QString& ip, int port) {
    return Exchange(TUdpRequest::TCPActive, ip, port);
}

bool TVcomLan::UDP_Set_TCP_Seriell(const QString& ip, int port, std::uint8_t active) {
    return Exchange(TUdpRequest::SetTcpSeriell, ip, port, active);
}

// Runs both queries one after the other and ignores their results, so it always gives true.
bool TVcomLan::UDP_Get_ClientParams(const QString& ip, int port) {
    UDP_Get_Client_IP(ip, port);
    UDP_Get_Connected_IP(ip, port);
    return true;
}

bool TVcomLan::UDP_Get_Client_IP(const QString& ip, int port) {
    return Exchange(TUdpRequest::ClientIP, ip, port);
}

bool TVcomLan::UDP_Get_Connected_IP(const QString& ip, int port) {
    return Exchange(TUdpRequest::ConnectedIP, ip, port);
}

bool TVcomLan::UDP_Get_Driverparams(const QString& ip, int port) {
    return Exchange(TUdpRequest::DriverParams, ip, port);
}

// Channel 2 uses COM[1] and any other number uses COM[0]. The result is false when the stored
// answer is empty; Driver then keeps its earlier values.
bool TVcomLan::GetDriverData(int ch) {
    tClientParams& p = VClient.COM[ch == 2 ? 1 : 0];
    return ParseDriverParams(control_.Slots(ch).DriverParams, p.Driver);
}

// ---- TCP channel ------------------------------------------------------------

void TVcomLan::WireSocket(int ch) {
    QTcpSocket* s = rt(ch).sock.get();
    connect(s, &QAbstractSocket::stateChanged, this, [this, ch] { SocketStateChanged(ch); });
    connect(s, &QIODevice::readyRead, this, [this, ch] { SocketReadable(ch); });
    connect(s, &QIODevice::bytesWritten, this, [this, ch] {
        TChannelRt& r = rt(ch);
        // Reading from the port stops at kSocketHighWater unsent bytes and resumes here only once
        // the backlog is down to half of that, so reading does not toggle on every write.
        if (r.sock->bytesToWrite() <= kSocketHighWater / 2 && r.port->Available() > 0)
            PortRxChar(ch);
    });
    connect(s, &QAbstractSocket::errorOccurred, this, [this, ch](QAbstractSocket::SocketError e) {
        TChannelRt& r = rt(ch);
        // Kept for SocketClosed, which uses it to decide whether the user is told about the close.
        r.lastError = e;
        AddDebug(ch, QStringLiteral("TCP: Error ") + r.sock->errorString());
    });
}

bool TVcomLan::TCP_ConnectionOK(int ch) const {
    return rt(ch).sock->state() == QAbstractSocket::ConnectedState;
}

// Order of steps: ask whether TCP is active; if it is, fetch the peer's address and, after a
// confirmation, release it; fetch the driver parameters; claim the channel; bind; start
// connecting. A true result only means the connect was started; success or failure arrives later
// through SocketStateChanged.
bool TVcomLan::TCP_Connect(int ch) {
    TChannelRt& r = rt(ch);
    tClientParams& p = VClient.COM[ch == 2 ? 1 : 0];
    const QString addr = GetClientIP();
    const int udpPort = UdpPortOfChannel(ch);
    bool claimed = false;

    const bool answered = UDP_Req_TCPActive(addr, udpPort);
    // For channel 2 a missing answer does not stop the connect; TCPActive is then read from
    // whatever the slot last held.
    if (!answered && ch == 1) {
        host_.ErrorMessages(
            QStringLiteral("Connection to the serial COM/UDP service on ") + addr +
            QStringLiteral(" could not be established. Please check the serial COM settings on "
                           "your device."));
        return false;
    }
    p.TCPActive = control_.Slots(ch).TCPActive != 0;
    if (p.TCPActive) {
        UDP_Get_ClientParams(addr, udpPort);
        p.ConnectedIP = control_.Slots(ch).ConnectedIP;
        if (!settings_.VCOM_overwrite_connection &&
            !host_.AskYesNo(QStringLiteral("This device is already in use by another computer with IP = ") +
                            p.ConnectedIP +
                            QStringLiteral("\r\nWould you like to overwrite this connection?")))
            return false;
        UDP_Set_TCP_Seriell(addr, udpPort, 0);
        // After releasing the other computer's connection, the device gets 3 s before the driver
        // query and the claim.
        Delay(3000);
    }
    UDP_Get_Driverparams(addr, udpPort);
    GetDriverData(ch);
    r.core->SetDriver(p.Driver, settings_.TreiberMulti);
    AddDebug(ch, QStringLiteral("VCOM: send delay %1 ms").arg(r.core->SendDelayMs()));

    bool portOk = false;
    const int tcpPort = p.TCPPort.toInt(&portOk);
    const QHostAddress device(addr);
    // This check comes before the claim, so claimed is still false and ConnectFailed sends no
    // release.
    if (!portOk || tcpPort <= 0 || tcpPort > 65535 || device.isNull()) {
        ConnectFailed(ch, addr, claimed);
        return false;
    }
    // From here on, every failure releases the claim through ConnectFailed with claimed set.
    UDP_Set_TCP_Seriell(addr, udpPort, 1);
    claimed = true;

    // Any earlier connection or attempt is dropped, so bind and connectToHost start from the
    // unconnected state.
    if (r.sock->state() != QAbstractSocket::UnconnectedState)
        r.sock->abort();
    const QString local = settings_.BindAll ? QStringLiteral("0.0.0.0") : settings_.LocalIP;
    // With BindAll set there is no explicit bind and the system chooses the local address.
    if (!settings_.BindAll && !r.sock->bind(QHostAddress(local), 0)) {
        ConnectFailed(ch, addr, claimed);
        return false;
    }
    r.sock->setSocketOption(QAbstractSocket::LowDelayOption,
                            settings_.channel[static_cast<std::size_t>(ch - 1)].TCPNODELAY ? 1 : 0);
    r.addr = addr;
    // These three are reset so that SocketStateChanged and SocketClosed judge only this attempt.
    r.attempt = true;
    r.wasConnected = false;
    r.lastError = QAbstractSocket::UnknownSocketError;
    host_.Log(QStringLiteral("TCP: Connect to: ") + addr + QStringLiteral(" Port: ") + p.TCPPort);
    AddDebug(ch, QStringLiteral("TCP: Connect to: ") + addr + QStringLiteral(" Port: ") + p.TCPPort);
    r.sock->connectToHost(device, static_cast<quint16>(tcpPort));
    return true;
}

void TVcomLan::ConnectFailed(int ch, const QString& addr, bool claimed) {
    const tClientParams& p = VClient.COM[ch == 2 ? 1 : 0];
    host_.ErrorMessages(
        QStringLiteral("Connection to the serial COM/TCP service on ") + addr + QLatin1Char(':') + p.TCPPort +
        QStringLiteral(" could not be established. Please check the serial COM settings on your "
                       "device."));
    if (claimed)
        UDP_Set_TCP_Seriell(addr, UdpPortOfChannel(ch), 0);
}

bool TVcomLan::TCP_DisConnect(int ch) {
    TChannelRt& r = rt(ch);
    // What is buffered still leaves; the connection closes once it has.
    if (r.sock->state() == QAbstractSocket::ConnectedState) {
        // Pending data is pushed to the socket first, so it is part of what disconnectFromHost
        // still sends. When not connected, abort drops everything at once. The result is always
        // true.
        VP_SendData(ch);
        r.sock->disconnectFromHost();
    } else {
        r.sock->abort();
    }
    return true;
}

void TVcomLan::SocketStateChanged(int ch) {
    TChannelRt& r = rt(ch);
    const QAbstractSocket::SocketState s = r.sock->state();
    if (s == QAbstractSocket::ConnectedState) {
        r.wasConnected = true;
        const QString peer = r.sock->peerAddress().toString();
        host_.Log(QStringLiteral("TCP1: Connected to:") + peer);
        AddDebug(ch, QStringLiteral("TCP1: Connected to:") + peer);
        r.core->Connected();
        emit ChannelChanged(ch);
        return;
    }
    if (s == QAbstractSocket::UnconnectedState) {
        // Only one Closed per attempt is handled, because attempt is cleared here. An unconnected
        // state reached without an attempt, such as the abort before connecting, is ignored.
        if (!r.attempt)
            return;
        r.attempt = false;
        // The release waits for its answer: run it outside the socket's handler.
        QTimer::singleShot(0, this, [this, ch] { SocketClosed(ch); });
        return;
    }
    AddDebug(ch, QStringLiteral("TCP: ") + StateName(s));
}

void TVcomLan::SocketClosed(int ch) {
    TChannelRt& r = rt(ch);
    tClientParams& p = VClient.COM[ch == 2 ? 1 : 0];
    const QString addr = r.addr;
    AddDebug(ch, QStringLiteral("TCP: SessionClosed %1").arg(static_cast<int>(r.lastError)));
    // The user is told only when a connection that had come up ended with NetworkError. Example: a
    // device that drops a live link gives the message; a refused connect has wasConnected false
    // and gives none.
    const bool aborted = r.wasConnected && r.lastError == QAbstractSocket::NetworkError;
    // Always releases the channel on the device, whether or not the connection ever came up.
    UDP_Set_TCP_Seriell(addr, UdpPortOfChannel(ch), 0);
    p.TCPActive = false;
    host_.Log(QStringLiteral("TCP1: DisConnected from:") + addr);
    AddDebug(ch, QStringLiteral("TCP1: DisConnected from:") + addr);
    emit ChannelChanged(ch);
    if (aborted)
        host_.ErrorMessages(QStringLiteral("Connection to ") + addr + QStringLiteral(" is closed."));
}

} // namespace vcom
