/*
 * Reads and writes the texts of the vhci_hcd sysfs files. ParseVhciStatus turns the status file
 * into port records, FreeVhciPort and FindVhciPort search those records, and the two line builders
 * format what the attach and detach files take. No function keeps any state or touches the files
 * itself.
 */
#include "shared/usbip/vhci_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace usbip {

std::vector<TVhciPort> ParseVhciStatus(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::vector<TVhciPort> ports;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        // Fields are split on any run of blanks. The header line and blank lines drop out because
        // their first field is neither hs nor ss.
        const QStringList f = raw.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (f.size() < 6 || (f[0] != QLatin1String("hs") && f[0] != QLatin1String("ss")))
            continue;
        TVhciPort p;
        bool ok[5] = {};
        p.superSpeedHub = f[0] == QLatin1String("ss");
        // Port, status, speed and sockfd are decimal and devId is hex; "hs 0000 004 000 00000000
        // 000000 0-0" gives port 0, status 4 (free), devId 0, sockfd 0.
        p.port = f[1].toInt(&ok[0], 10);
        p.status = f[2].toInt(&ok[1], 10);
        p.speed = f[3].toInt(&ok[2], 10);
        p.devId = f[4].toUInt(&ok[3], 16);
        p.sockfd = f[5].toInt(&ok[4], 10);
        if (f.size() > 6)
            p.localBusId = f[6];
        // A line with any field that fails to convert, or with a port outside 0..1023, is left out
        // rather than kept with zeros.
        bool valid = p.port >= 0 && p.port <= kMaxVhciPort;
        for (bool b : ok)
            valid = valid && b;
        if (valid)
            ports.push_back(p);
    }
    return ports;
}

int FreeVhciPort(const std::vector<TVhciPort>& ports, std::uint32_t speed) {
    // Speeds 5 and 6 need a port on the ss hub and every lower speed one on hs; the first free
    // match in status order wins.
    const bool superSpeed = speed >= 5;
    for (const TVhciPort& p : ports)
        if (p.status == kVhciPortFree && p.superSpeedHub == superSpeed)
            return p.port;
    return -1;
}

const TVhciPort* FindVhciPort(const std::vector<TVhciPort>& ports, int port) {
    for (const TVhciPort& p : ports)
        if (p.port == port)
            return &p;
    return nullptr;
}

QString VhciAttachLine(int port, int sockfd, std::uint32_t devId, std::uint32_t speed) {
    // Every number is decimal, devId included: port 3, sockfd 7, devId 0x00010002 and speed 3 give
    // "3 7 65538 3".
    return QStringLiteral("%1 %2 %3 %4").arg(port).arg(sockfd).arg(devId).arg(speed);
}

QString VhciDetachLine(int port) {
    return QString::number(port);
}

} // namespace usbip
