/*
 * Implements the wire format of the device protocol. Each telegram is a 2-byte big-endian length,
 * a command byte, a sub-command byte and a payload, where the length counts the two command bytes
 * plus the payload. EncodeTelegram builds outgoing telegrams, and DispatchReply classifies an
 * incoming datagram. GetData2Str then reads its text, or for a scan reply udpReturn_ReadAll parses
 * its length-prefixed fields into one unit record. TextBytes and BytesText map characters to bytes
 * one to one, so text with codes 0 to 255 survives a round trip.
 */
#include "client/devconfig/telegram.h"

namespace devconfig {

QByteArray TextBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(static_cast<char>(c.unicode() & 0xFF));
    return out;
}

QString BytesText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

QByteArray EncodeTelegram(quint8 cmd, quint8 sub, const QByteArray& payload) {
    // For example, a 3-byte payload gives length 5 and the 7-byte telegram 00 05 cmd sub p0 p1 p2.
    const qsizetype length = payload.size() + 2;
    if (length > 0xFFFF)
        return {};
    QByteArray out;
    out.reserve(length + 2);
    out.append(static_cast<char>((length >> 8) & 0xFF));
    out.append(static_cast<char>(length & 0xFF));
    out.append(static_cast<char>(cmd));
    out.append(static_cast<char>(sub));
    out.append(payload);
    return out;
}

QByteArray KeepAliveTelegram() {
    return EncodeTelegram(kCmdKeepAlive, 0x00);
}

QByteArray SerialPayload(const QString& serial, const QByteArray& rest) {
    QByteArray out = TextBytes(serial);
    // A zero byte follows the serial number; with an empty rest, the payload is the serial number
    // plus one 0x00.
    out.append('\0');
    out.append(rest);
    return out;
}

namespace {
quint8 Byte(const QByteArray& d, qsizetype i) {
    return static_cast<quint8>(d.at(i));
}

// Only the four read sub-commands map to a tSubCMD; any other value leaves sub unset.
std::optional<tSubCMD> ReadSub(quint8 sub) {
    switch (sub) {
    case kSubReadSerial:
        return tSubCMDRD_Serialnb;
    case kSubReadLan:
        return tSubCMDRD_LAN;
    case kSubReadFirmware:
        return tSubCMDFirmware;
    case kSubScanAll:
        return tSubCMDAllParamd;
    default:
        return std::nullopt;
    }
}
} // namespace

TReplyDispatch DispatchReply(const QByteArray& datagram) {
    TReplyDispatch d;
    // Fewer than 4 bytes cannot hold length, command and sub-command, so every field except the
    // log line keeps its default.
    if (datagram.size() < 4) {
        d.logLine = QStringLiteral("UDPRead: unrecognized telegram");
        return d;
    }
    d.recognized = true;
    // The length field is not checked here; classification uses only bytes 2 and 3.
    const quint8 cmd = Byte(datagram, 2);
    const quint8 sub = Byte(datagram, 3);
    d.logLine =
        QStringLiteral("UDPRead: CMD") + QString::number(cmd) + QLatin1Char(':') + QString::number(sub);
    switch (cmd) {
    case 0x01:
    case 0x02:
        // Commands 1 and 2 share the sub-command table. A scan-all reply is parsed as a record,
        // every other known read reply is stored, and an unknown sub-command sets neither.
        d.cmd = cmd == 0x01 ? tCMDReading : tCMDReadingIDSerial;
        d.sub = ReadSub(sub);
        if (d.sub) {
            d.parseRecord = *d.sub == tSubCMDAllParamd;
            d.storeData = !d.parseRecord;
        }
        break;
    case kCmdWrite:
        d.cmd = tCMDWrite;
        if (sub == kSubWriteIpMask)
            d.sub = tSubCMDIPMASK; // udpReturn_ReadLANpara: nothing to read
        break;
    case kCmdControl:
        d.cmd = tCMDControl;
        if (sub == kSubReboot) {
            d.sub = tSubReboot;
        } else if (sub == kSubWildcard) {
            d.sub = tSubWildcard;
            d.storeData = true;
        }
        break;
    case kCmdFile:
        d.cmd = tCMDFileTransfer;
        if (sub == kSubFileStart)
            d.sub = tSubStartFileTr;
        else if (sub == kSubFileEnd)
            d.sub = tSubEndFileTr;
        else if (sub == kSubFileData)
            d.sub = tSubFiletransfer;
        break;
    // An unknown command is still recognized and logged, but cmd stays unset.
    default:
        break;
    }
    return d;
}

QString GetData2Str(const QByteArray& datagram) {
    if (datagram.size() <= 4)
        return {};
    // For example, 00 07 cmd sub plus 5 payload bytes is 9 bytes, and 7 equals 9 - 2, so the 5
    // bytes come back as text. A length that disagrees with the size gives an empty string.
    const int length = (Byte(datagram, 0) << 8) | Byte(datagram, 1);
    if (length != datagram.size() - 2 || length <= 2)
        return {};
    return BytesText(datagram.mid(4));
}

namespace {
QString Dotted(const QByteArray& b, qsizetype from) {
    QStringList parts;
    for (qsizetype i = from; i < from + 4; ++i)
        parts << QString::number(Byte(b, i));
    return parts.join(QLatin1Char('.'));
}

QString Mac(const QByteArray& b, qsizetype from) {
    QStringList parts;
    for (qsizetype i = from; i < from + 6; ++i)
        parts << QStringLiteral("%1").arg(Byte(b, i), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

bool HasSeparator(const QByteArray& text) {
    return text.contains(',') || text.contains(' ');
}
} // namespace

TScanParse udpReturn_ReadAll(const QByteArray& datagram) {
    TScanParse r;
    const qsizetype size = datagram.size();
    // A datagram shorter than 2 bytes gets length 0, so the log line never reads past its end.
    const int length = size >= 2 ? ((Byte(datagram, 0) << 8) | Byte(datagram, 1)) : 0;
    const auto n = [](qsizetype v) { return QString::number(v); };
    r.log << QStringLiteral("udpReturn_ReadAll Received: total length ") + n(size) +
                 QStringLiteral(", length :") + n(length) + QStringLiteral(" :") +
                 n(size > 0 ? Byte(datagram, 0) : 0) + QLatin1Char('-') + n(size > 1 ? Byte(datagram, 1) : 0);
    // A size that disagrees with the length field is only logged, and parsing continues on the
    // actual bytes.
    if (size != length + 2)
        r.log << QStringLiteral("udpReturn_ReadAll: total length ") + n(size) + QStringLiteral(", length :") +
                     n(length);

    QList<QByteArray> fields;
    qsizetype pos = 4;
    while (pos < size) {
        if (size - pos < 2)
            return r; // a field length cut off by the end: dropped
        const qsizetype flen = (Byte(datagram, pos) << 8) | Byte(datagram, pos + 1);
        pos += 2;
        if (flen > size - pos)
            return r; // a field running past the end: dropped
        fields << datagram.mid(pos, flen);
        pos += flen;
        // More than six fields cannot pass the rule below, so parsing stops early without a
        // record.
        if (fields.size() > 6)
            return r;
    }
    const qsizetype count = fields.size();
    // With six fields the fourth holds exactly 14 bytes: 4 for the IP, 4 for the mask and 6 for
    // the MAC. Five fields need 15 bytes and four fields need 16, and the extra bytes are not
    // read. Fields after the fourth are never read.
    if (count < 4 || count > 6 || fields[3].size() != 20 - count)
        return r;
    for (int i = 0; i < 3; ++i) {
        if (HasSeparator(fields[i]))
            return r;
    }
    tunitdata u;
    u.unittype = BytesText(fields[0]);
    u.name = BytesText(fields[1]);
    u.serialnumber = BytesText(fields[2]);
    u.ip = Dotted(fields[3], 0);
    u.mask = Dotted(fields[3], 4);
    u.mac = Mac(fields[3], 8);
    r.record = u;
    return r;
}

QString EscapeDeviceText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // The backslash is doubled, so a literal "\x41" from the device shows as "\\x41" and
        // cannot be mistaken for an escape.
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u >= 0x20 && u < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace devconfig
