/*
 * Encodes USB/IP messages in big-endian order for tests. A message is an 8-byte header of version,
 * code and status, then a fixed-size device record built from a TDeviceSpec, then four bytes per
 * interface. DevlistReply and ImportReply assemble whole replies, and fields of the spec let a
 * test produce malformed ones, such as a path with no terminator or a device count that disagrees
 * with the records.
 */
#pragma once
// Builds USB/IP replies byte by byte for tests: valid ones and the lies a bad
// server could tell.

#include "shared/usbip/usbip_codec.h"

#include <QByteArray>
#include <cstdint>

namespace usbiptest {

inline void Put16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v & 0xff));
}

inline void Put32(QByteArray& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v >> 16));
    Put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Cuts or zero-pads text to exactly size bytes, so text of size bytes or more keeps no NUL
// terminator.
inline QByteArray Field(const QByteArray& text, int size) {
    QByteArray f = text.left(size);
    f.resize(size, '\0');
    return f;
}

struct TDeviceSpec {
    QByteArray path = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    QByteArray busId = "1-1";
    std::uint32_t busNum = 1;
    std::uint32_t devNum = 2;
    std::uint32_t speed = 2;
    std::uint16_t idVendor = 0x0403;
    std::uint16_t idProduct = 0x6001;
    std::uint8_t deviceClass = 0;
    std::uint8_t numInterfaces = 1;
    std::uint8_t interfaceClass = 0xff;
    bool unterminatedPath = false;
};

inline QByteArray Header(std::uint16_t code, std::uint32_t status = 0,
                         std::uint16_t version = usbip::kVersion) {
    QByteArray out;
    Put16(out, version);
    Put16(out, code);
    Put32(out, status);
    return out;
}

inline QByteArray DeviceRecord(const TDeviceSpec& d) {
    // With unterminatedPath the path field is kPathSize bytes of 'A' with no NUL.
    QByteArray out = d.unterminatedPath ? QByteArray(usbip::kPathSize, 'A') : Field(d.path, usbip::kPathSize);
    out += Field(d.busId, usbip::kBusIdSize);
    Put32(out, d.busNum);
    Put32(out, d.devNum);
    Put32(out, d.speed);
    Put16(out, d.idVendor);
    Put16(out, d.idProduct);
    Put16(out, 0x0600);
    out.append(static_cast<char>(d.deviceClass));
    out.append('\0');
    out.append('\0');
    out.append('\1');
    out.append('\1');
    out.append(static_cast<char>(d.numInterfaces));
    return out;
}

inline QByteArray Interfaces(const TDeviceSpec& d) {
    QByteArray out;
    // Each interface is its class byte followed by three zero bytes.
    for (int i = 0; i < d.numInterfaces; ++i) {
        out.append(static_cast<char>(d.interfaceClass));
        out.append('\0');
        out.append('\0');
        out.append('\0');
    }
    return out;
}

inline QByteArray DevlistReply(const std::vector<TDeviceSpec>& devices,
                               std::uint32_t claimedCount = UINT32_MAX) {
    QByteArray out = Header(usbip::kOpRepDevlist);
    Put32(out, claimedCount == UINT32_MAX ? static_cast<std::uint32_t>(devices.size()) : claimedCount);
    for (const TDeviceSpec& d : devices)
        out += DeviceRecord(d) + Interfaces(d);
    return out;
}

inline QByteArray ImportReply(const TDeviceSpec& d, std::uint32_t status = 0) {
    QByteArray out = Header(usbip::kOpRepImport, status);
    // Only a zero status carries the device record, and an import reply never includes interfaces.
    if (status == 0)
        out += DeviceRecord(d);
    return out;
}

} // namespace usbiptest
