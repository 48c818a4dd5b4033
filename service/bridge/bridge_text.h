#pragma once
// Texts of the bridge's traffic logs: MAC and EtherType names, the small port
// table, the per-frame line and the fixed lines. Pure functions.

#include "service/bridge/packet_info.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace bridge {

// "01-23-45-67-89-AB".
QString MacText(const TMacAddr& mac);
// "IP", "ARP", "IPV6", otherwise four upper-case hexadecimal digits ("8892").
QString EtherTypeName(std::uint16_t etherType);
// Lower-case service name for a UDP port pair; when neither port is known, the
// source port in angle brackets if it is below 1024, else the destination port.
QString ServiceName(int portSrc, int portDest);
// Comma text: items joined by commas, an item with a blank, comma,
// double quote or control character enclosed in double quotes (quotes doubled).
QString CommaText(const QStringList& items);

// A line of 71 asterisks.
QString AsteriskLine();
// The column header, written as one line with CR LF before and after it.
QString ColumnHeaderLine();
// "Capture Started - <adapter> on <ip> Direct-Broadcast = ... Limited-Broadcast = ..., Multicast = ...".
QString CaptureStartedLine(const QString& adapter, const QString& ip, const QString& directBct,
                           const QString& limitBct, const QString& multicast);

enum class TLogLineKind { Udp, Layer2 };
// The per-frame line: "%-12s %-4s %4d  %-20s > %-20s %-12s %4d %s" of capture time
// (hh:mm:ss:zzz, local), protocol, PacketLen, source, destination, service,
// DataLen and "[payload]" (characters below 32 shown as blanks).
QString FrameLogLine(const TPacketInfo& info, TLogLineKind kind);

// "L3 < L2: SRC > DST Proto = 8892 Len =46" and the broadcast variants.
QString L2SentLine(const char* prefix, const QString& src, const QString& dst, const QString& proto, int len);
// "L3 > L2: DST < SRC Proto = 8892 Len =30" for a datagram from the partner.
QString L2ReceivedLine(const QString& dst, const QString& src, const QString& proto, int len);

} // namespace bridge
