#pragma once
// The serial channel control exchange over UDP, without the socket: the request
// bytes, the single pending-exchange code and the answer slots per channel.
// Every request waits for any datagram (there is no request identifier); an
// answer is assigned to a channel by its source port (25400 → 1, 25401 → 2).
// An exchange started while another one waits takes the code over; the outer
// one then ends as unanswered.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace vcom {

inline constexpr std::uint16_t kUdpPortChannel1 = 25400;
inline constexpr std::uint16_t kUdpPortChannel2 = 25401;
inline constexpr int kUdpAnswerTimeoutMs = 5000;

enum class TUdpRequest { TCPActive, SetTcpSeriell, ClientIP, ConnectedIP, DriverParams };

// Pending-exchange codes.
enum TPendingCode : std::uint8_t {
    pcIdle = 0,
    pcTCPActive = 3,
    pcAnswered = 5,
    pcSwitch = 7,
    pcClientIP = 8,
    pcConnectedIP = 9,
    pcDriverParams = 10,
};

// The bytes of a request; `active` only for SetTcpSeriell (0 release, 1 claim).
QByteArray RequestBytes(TUdpRequest request, std::uint8_t active = 0);
std::uint8_t RequestCode(TUdpRequest request);

// 1 for the device port of channel 1, 2 for channel 2, 0 for any other.
int ChannelOfPort(std::uint16_t port);
std::uint16_t UdpPortOfChannel(int channel);

// The TCP-active answer: a decimal number as text, 0 when not a number; its
// lowest byte is the flag.
std::uint8_t TcpActiveFlag(const QByteArray& answer);

class TUdpControl {
public:
    struct TSlots {
        std::uint8_t TCPActive = 0;
        QString ConnectedIP;
        QString DriverParams;
    };

    // Starts an exchange: the code the caller waits on.
    std::uint8_t Begin(TUdpRequest request);
    // Still waiting for the exchange that began with this code.
    bool Waiting(std::uint8_t code) const { return pending_ == code; }
    // Ends the exchange: true when it was answered; the code is idle again.
    bool End();
    // The wait ran out.
    void Timeout() { pending_ = pcIdle; }

    // Any datagram received; stores the answer when the pending code says so.
    void Datagram(const QByteArray& payload, std::uint16_t sourcePort);

    std::uint8_t Pending() const { return pending_; }
    const TSlots& Slots(int channel) const { return slots_[channel == 2 ? 1 : 0]; }
    const QString& ClientIP() const { return clientIP_; }

private:
    std::uint8_t pending_ = pcIdle;
    std::array<TSlots, 2> slots_{};
    QString clientIP_;
};

} // namespace vcom
