#pragma once
// Real network parts for the bridge's integration tests and benchmark: a TAP
// interface opened as its "wire" end, UDP sockets, and a network namespace made
// by the test binary itself (the binary re-executes itself inside it, see
// RunInsideOwnNamespace).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace bridgetest {

// The namespace layout (inside a namespace of our own, so fixed names are fine).
inline constexpr char kTapName[] = "dvtap0";
inline constexpr char kTapAlias[] = "Dvt TAP Adapter";
inline constexpr char kTapAddress[] = "10.77.0.2";
inline constexpr char kTapPrefix[] = "10.77.0.2/24";
inline constexpr char kFakeName[] = "dvfake0"; // a veth whose alias matches but is no TAP
inline constexpr char kFakeAlias[] = "Fake TAP Adapter";
inline constexpr char kPartnerAddress[] = "10.78.0.2";
inline constexpr char kRouterAddress[] = "10.78.0.1";

// Runs a program with arguments (no shell); returns its exit status, -1 when it
// could not run. Output goes to the test's output.
int RunProgram(const QStringList& argv);
// /usr/sbin/ip with the arguments.
int Ip(const QStringList& args);

// When not yet inside: creates "dvt-<area>-<pid>", runs setup(ns) (false: give
// up), re-executes this program with its arguments through "ip netns exec",
// deletes the namespace and returns the exit status. Returns std::nullopt when
// the caller should simply run its tests here (already inside, only listing
// tests, or not root - the tests then skip).
std::optional<int> RunInsideOwnNamespace(const char* area, int argc, char** argv,
                                         const std::function<bool(const QString& ns)>& setup);
// Inside a namespace made by RunInsideOwnNamespace.
bool InsideOwnNamespace();
// The standard layout above: TAP with alias and address, a veth "dvfake0"
// with a matching alias, partner and router addresses on lo.
bool SetUpBridgeNamespace(const QString& ns);

using Clock = std::chrono::steady_clock;

// The wire end of a persistent TAP interface: what we write arrives on the
// interface as received; what the system sends on it we read.
class TapDevice {
public:
    explicit TapDevice(const char* name);
    ~TapDevice();
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    bool Write(const QByteArray& frame);
    // The next frame that satisfies the predicate (others are skipped).
    std::optional<QByteArray> Read(const std::function<bool(const QByteArray&)>& wanted,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

private:
    int fd_ = -1;
};

class UdpSocket {
public:
    // Bound to address:port (dotted text, host-order port); port 0 picks one.
    UdpSocket(const char* address, std::uint16_t port, bool broadcast = false, const char* device = nullptr);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::uint16_t Port() const;
    bool SendTo(const QByteArray& data, const char* address, std::uint16_t port);
    // The next datagram, with the sender's "address:port" if wanted.
    std::optional<QByteArray> Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                                      QString* from = nullptr);

private:
    int fd_ = -1;
};

} // namespace bridgetest
