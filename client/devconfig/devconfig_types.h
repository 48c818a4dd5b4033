#pragma once
// Types of the local device configuration protocol: the reply state, a device
// record of a scan and the fixed numbers of the protocol.

#include <QString>
#include <functional>

// What the last awaited reply was (command part).
enum tCMD : int {
    tCMDNone = 0,
    tCMDReading = 1,
    tCMDReadingIDSerial = 2,
    tCMDWrite = 3,
    tCMDControl = 4,
    tCMDFileTransfer = 5,
};

// What the last awaited reply was (sub-command part).
enum tSubCMD : int {
    tSubCMDNone = 0,
    tSubCMDAllParamd = 1,
    tSubCMDIPMASK = 2,
    tSubLANParamsApply = 3, // declared, never set
    tSubReboot = 4,
    tSubStartFileTr = 5,
    tSubEndFileTr = 6,
    tSubFiletransfer = 7,
    tSubCMDFirmware = 8,
    tSubWildcard = 9,
    tSubCMDRD_Serialnb = 10,
    tSubCMDRD_LAN = 11,
};

// One device found by a scan. The text fields hold the device's bytes as they
// came (one character per byte); show and log them through EscapeDeviceText.
struct tunitdata {
    QString serialnumber;
    QString name;
    QString unittype;
    QString ip;   // dotted decimal
    QString mask; // dotted decimal
    QString mac;  // "00:1A:2B:3C:4D:5E"
    bool operator==(const tunitdata&) const = default;
};

// The scan callback; it is called on the user-interface thread.
using TOnScanList = std::function<void(const tunitdata&)>;

namespace devconfig {
inline constexpr quint16 kClientPort = 25352;
inline constexpr quint16 kDevicePort = 25353;
inline constexpr char kLimitedBroadcast[] = "255.255.255.255";
inline constexpr int kReceiveBufferSize = 81960;
inline constexpr int kChunkSize = 1000;
inline constexpr int kReplyWaitMs = 2000;
inline constexpr int kKeepAliveMs = 3000;
inline constexpr int kActivateTimeoutMs = 60000;

// Command codes sent by the client.
inline constexpr quint8 kCmdKeepAlive = 0x00;
inline constexpr quint8 kCmdScan = 0x01;
inline constexpr quint8 kSubScanAll = 0xF0;
inline constexpr quint8 kCmdRead = 0x02;
inline constexpr quint8 kSubReadSerial = 0x03;
inline constexpr quint8 kSubReadLan = 0x04;
inline constexpr quint8 kSubReadFirmware = 0x05;
inline constexpr quint8 kCmdWrite = 0x10;
inline constexpr quint8 kSubWriteIpMask = 0x04;
inline constexpr quint8 kSubApplyIpMask = 0x84;
inline constexpr quint8 kCmdControl = 0x21;
inline constexpr quint8 kSubReboot = 0x01;
inline constexpr quint8 kSubWildcard = 0x02;
inline constexpr quint8 kCmdFile = 0x31;
inline constexpr quint8 kSubFileStart = 0x01;
inline constexpr quint8 kSubFileEnd = 0x02;
inline constexpr quint8 kSubFileData = 0x03;
} // namespace devconfig
