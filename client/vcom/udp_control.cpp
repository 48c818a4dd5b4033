/*
 * Builds the control request datagrams and tracks a single pending exchange. Begin stores the
 * request's code. Datagram files the payload for any datagram that arrives: it goes into the slot
 * of the channel given by the source port, or into clientIP_, as the pending code says, and then
 * the state becomes pcAnswered. End reports whether that state was reached and returns to idle. A
 * datagram that arrives with nothing pending still sets pcAnswered.
 */
#include "client/vcom/udp_control.h"

namespace vcom {

QByteArray RequestBytes(TUdpRequest request, std::uint8_t active) {
    switch (request) {
    case TUdpRequest::TCPActive:
        return QByteArray("B", 1);
    case TUdpRequest::SetTcpSeriell: {
        QByteArray b("C", 1);
        b.append(static_cast<char>(active ? 0x01 : 0x00));
        return b;
    }
    case TUdpRequest::ClientIP:
        return QByteArray("\x44\x01", 2);
    case TUdpRequest::ConnectedIP:
        return QByteArray("\x44\xf0", 2);
    case TUdpRequest::DriverParams:
        return QByteArray("T\x01", 2);
    }
    // A value outside the enum gives an empty request.
    return {};
}

std::uint8_t RequestCode(TUdpRequest request) {
    switch (request) {
    case TUdpRequest::TCPActive:
        return pcTCPActive;
    case TUdpRequest::SetTcpSeriell:
        return pcSwitch;
    case TUdpRequest::ClientIP:
        return pcClientIP;
    case TUdpRequest::ConnectedIP:
        return pcConnectedIP;
    case TUdpRequest::DriverParams:
        return pcDriverParams;
    }
    return pcIdle;
}

int ChannelOfPort(std::uint16_t port) {
    if (port == kUdpPortChannel1)
        return 1;
    if (port == kUdpPortChannel2)
        return 2;
    return 0;
}

std::uint16_t UdpPortOfChannel(int channel) {
    return channel == 2 ? kUdpPortChannel2 : kUdpPortChannel1;
}

std::uint8_t TcpActiveFlag(const QByteArray& answer) {
    bool ok = false;
    const qlonglong v = answer.trimmed().toLongLong(&ok, 10);
    // Example: " 257\n" reads as 257, and its lowest byte gives 1; "-1" gives 0xff; "yes" gives 0.
    return ok ? static_cast<std::uint8_t>(static_cast<unsigned long long>(v) & 0xffU) : 0;
}

std::uint8_t TUdpControl::Begin(TUdpRequest request) {
    pending_ = RequestCode(request);
    return pending_;
}

bool TUdpControl::End() {
    const bool answered = pending_ == pcAnswered;
    pending_ = pcIdle;
    return answered;
}

void TUdpControl::Datagram(const QByteArray& payload, std::uint16_t sourcePort) {
    const int channel = ChannelOfPort(sourcePort);
    // A source port other than the two channel ports gives no slot, so slot answers are dropped.
    // The answer is still counted, and the client IP is stored whatever the port.
    TSlots* slot = channel == 0 ? nullptr : &slots_[static_cast<std::size_t>(channel - 1)];
    switch (pending_) {
    case pcTCPActive:
        if (slot)
            slot->TCPActive = TcpActiveFlag(payload);
        break;
    case pcClientIP:
        clientIP_ = QString::fromLatin1(payload);
        break;
    case pcConnectedIP:
        if (slot)
            slot->ConnectedIP = QString::fromLatin1(payload);
        break;
    case pcDriverParams:
        if (slot)
            slot->DriverParams = QString::fromLatin1(payload);
        break;
    // pcSwitch and any other code store nothing, but the datagram still ends the wait as answered.
    default:
        break;
    }
    pending_ = pcAnswered;
}

} // namespace vcom
