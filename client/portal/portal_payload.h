#pragma once
// The payloads of the portal's getinfo answers read into the active connection
// record, and the checks that keep portal values out of route commands. Pure.

#include "client/connection/main_state.h"

#include <QString>
#include <QStringList>

namespace portal {

// The most extended routes taken from one answer: each one costs two commands
// to the service, and the portal is outside input.
inline constexpr int kMaxExtendedRoutes = 64;

// Comma-separated text: values end at a comma; unquoted blanks and control
// characters also end a value; double quotes group (a doubled quote inside
// quotes is one quote). Leading blanks are skipped; a trailing comma adds an
// empty value.
QStringList SplitCommaText(const QString& text);

// Four decimal numbers 0..255 separated by dots, nothing else (no blanks, no
// leading zeros, no signs).
bool IsDottedIPv4(const QString& value);
// A dotted IPv4 mask whose one bits are contiguous from the top, /1 to /32.
bool IsPrefixMask(const QString& value);

// The getinfo payload (extrainfo=1) into ac: every value taken whole, blanks
// included, CR dropped from the last. True when the six required values were
// present (the route arguments are built then).
bool ExtractGetinfoVelnor(const QString& payload, tActiveConnection& ac);

struct TDeviceInfo {
    QString lanAddress;                            // position 0
    QString deviceType;                            // position 5
    QString serialFlag;                            // position 8
    QString usbMode;                               // position 10, "2" = USB over IP present
    QString servicesConnect = QStringLiteral("1"); // position 11
};
// The device payload (info=device); true when at least ten values.
bool GetDeviceInfos(const QString& payload, TDeviceInfo& out);

// The USB port payload (info=device_usb) as the port text for USB over IP:
// the payload unchanged but for the line end the answer's split leaves on it
// (every CR and LF at its end), like the other payloads' last value.
QString UsbPortText(const QString& payload);

// Entries of the LAN routes payload that were not taken.
struct TSkippedRoutes {
    int count = 0;
    QStringList first; // the first few, shortened and printable (LogText)
};

// The LAN routes payload (info=device_lanroutes) into the three route lists of
// ac (emptied first). Fails when the payload is empty or count is below 1.
// Entries of other than three "|"-separated parts are skipped; so are entries
// whose network or gateway is not a dotted IPv4 address or whose mask is not a
// prefix mask (recorded in skipped). At most kMaxExtendedRoutes entries are
// taken. True when at least one entry was taken.
bool ExtractGetLANRoutesinfoVelnor(int count, const QString& payload, tActiveConnection& ac,
                                   TSkippedRoutes* skipped = nullptr);

// Empty when the two main routes of ac may be sent; otherwise why not (with the
// offending value as LogText).
QString MainRouteProblem(const tActiveConnection& ac);

// A portal value for a log line: control characters as '?', at most 64
// characters (longer values end in "...").
QString LogText(const QString& value);

} // namespace portal
