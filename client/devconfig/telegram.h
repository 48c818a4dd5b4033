#pragma once
// The datagram ("telegram") of the device configuration protocol: building
// commands, classifying replies, the reply text and the scan record. Pure
// functions over bytes; nothing here touches a socket.

#include "client/devconfig/devconfig_types.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace devconfig {

// Text as one byte per character (the low 8 bits of each character).
QByteArray TextBytes(const QString& text);
// Bytes as text, one character per byte (codes 0-255).
QString BytesText(const QByteArray& bytes);

// length (2 + payload, big-endian), command, sub-command, payload. An over-long
// payload (more than 65533 bytes) cannot be expressed and gives an empty array.
QByteArray EncodeTelegram(quint8 cmd, quint8 sub, const QByteArray& payload = {});
// The keep-alive: exactly 00 02 00 00.
QByteArray KeepAliveTelegram();
// serial number, 0x00, then rest.
QByteArray SerialPayload(const QString& serial, const QByteArray& rest = {});

// What the receive handler does with one datagram.
struct TReplyDispatch {
    bool recognized = false;    // at least 4 bytes
    std::optional<tCMD> cmd;    // new bReceivedCMD, if it changes
    std::optional<tSubCMD> sub; // new bReceivedSubCMD, if it changes
    bool storeData = false;     // keep the datagram as GlobalRecData
    bool parseRecord = false;   // a scan reply: udpReturn_ReadAll
    QString logLine;            // "UDPRead: ..."
};
TReplyDispatch DispatchReply(const QByteArray& datagram);

// The reply text of a stored datagram: its payload when the length field
// matches the size and there is a payload, else empty.
QString GetData2Str(const QByteArray& datagram);

// The result of reading a scan reply.
struct TScanParse {
    std::optional<tunitdata> record; // set when the reply passes the acceptance rule
    QStringList log;                 // the lines for the debug log
};
// Reads the length-prefixed fields of a scan reply (never past the datagram's
// end) and applies the acceptance rule: four to six fields, the fourth holding
// 20 - (number of fields) bytes, no comma or blank in the three text fields.
TScanParse udpReturn_ReadAll(const QByteArray& datagram);

// A device's text made safe to show and log: printable ASCII stays, a
// backslash becomes "\\", every other character "\xNN".
QString EscapeDeviceText(const QString& text);

} // namespace devconfig
