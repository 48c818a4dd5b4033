#pragma once
// The USB/IP operation messages a client exchanges with a USB/IP server
// (protocol version 1.1.1, every number big-endian):
//
//   OP_REQ_DEVLIST / OP_REP_DEVLIST   list the devices the server exports
//   OP_REQ_IMPORT  / OP_REP_IMPORT    take one exported device over this socket
//
// Everything here is pure: requests are built into bytes, replies are parsed
// from the bytes received so far. The parsers never read past the buffer, check
// every count against the bytes that really came and against fixed limits, and
// tell "need more bytes" apart from "this can never be a valid reply", so a
// caller reading from a socket knows when to stop and a lying server only ever
// produces an error.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace usbip {

inline constexpr std::uint16_t kVersion = 0x0111;
inline constexpr std::uint16_t kOpReqDevlist = 0x8005;
inline constexpr std::uint16_t kOpRepDevlist = 0x0005;
inline constexpr std::uint16_t kOpReqImport = 0x8003;
inline constexpr std::uint16_t kOpRepImport = 0x0003;

inline constexpr int kHeaderSize = 8;    // version, code, status
inline constexpr int kPathSize = 256;    // sysfs path of the device on the server
inline constexpr int kBusIdSize = 32;    // bus id text, NUL padded
inline constexpr int kDeviceSize = 312;  // one device record
inline constexpr int kInterfaceSize = 4; // class, subclass, protocol, padding

// Limits a reply must keep; a server that claims more is not believed.
inline constexpr std::uint32_t kMaxDevices = 64;
inline constexpr int kMaxInterfaces = 32; // USB allows at most 32 interfaces
// The largest valid device list reply: readers stop receiving beyond it.
inline constexpr int kMaxDevlistReplySize =
    kHeaderSize + 4 + static_cast<int>(kMaxDevices) * (kDeviceSize + kMaxInterfaces * kInterfaceSize);

// Reply status values of the operation header.
inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusDeviceBusy = 2; // exported, but imported by another host

struct TUsbInterface {
    std::uint8_t interfaceClass = 0;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
};

struct TExportedDevice {
    QString path;
    QString busId;
    std::uint32_t busNum = 0;
    std::uint32_t devNum = 0;
    std::uint32_t speed = 0; // 1 low, 2 full, 3 high, 4 wireless, 5 super, 6 super plus
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t deviceClass = 0;
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t configurationValue = 0;
    std::uint8_t numConfigurations = 0;
    std::uint8_t numInterfaces = 0;
    std::vector<TUsbInterface> interfaces; // only in device list replies

    // The device id the virtual host controller takes: bus number and device
    // number in one word.
    std::uint32_t DevId() const { return (busNum << 16) | (devNum & 0xffffu); }
};

enum class TParseState { Complete, NeedMore, Error };

struct TDevlistReply {
    TParseState state = TParseState::NeedMore;
    QString error; // why the bytes can never form a valid reply
    std::uint32_t status = 0;
    std::vector<TExportedDevice> devices;
    int size = 0; // bytes the complete reply took
};

struct TImportReply {
    TParseState state = TParseState::NeedMore;
    QString error;
    std::uint32_t status = 0; // kStatusOk, or the server's reason for refusing
    TExportedDevice device;   // when status is kStatusOk
    int size = 0;
};

QByteArray DevlistRequest();

// OP_REQ_IMPORT for busId; empty when busId is not a valid bus id.
QByteArray ImportRequest(const QString& busId);

TDevlistReply ParseDevlistReply(const QByteArray& data);
TImportReply ParseImportReply(const QByteArray& data);

// Bus ids as servers name them: "<bus>-<port>[.<port>...]", at most 31 characters.
bool IsValidBusId(const QString& busId);
bool IsValidSpeed(std::uint32_t speed);

// A short display name: the device's kind, vendor and product id and bus id,
// for example "HID device 046d:c52b (1-1.2)".
QString DeviceDisplayName(const TExportedDevice& device);

} // namespace usbip
