/*
 * Turns portal answer payloads into the fields of tActiveConnection and TDeviceInfo and checks the
 * portal's addresses before they reach route commands. SplitCommaText is the tokenizer under every
 * payload reader. parseIPv4 backs both IsDottedIPv4 and IsPrefixMask, which MainRouteProblem and
 * the LAN routes reader use to refuse values. LogText makes any portal value fit for a log line.
 * Nothing here keeps state between calls.
 */
#include "client/portal/portal_payload.h"

namespace portal {

namespace {

// Space counts too, together with every character below it, so a bare space ends an unquoted
// value.
bool isBlankOrControl(QChar c) {
    return c.unicode() <= 0x20;
}

// The number of a value, or def when it is not one.
int toIntDef(const QString& value, int def) {
    bool ok = false;
    const int v = value.toInt(&ok, 10);
    return ok ? v : def;
}

// A dotted IPv4 address as a 32-bit number; false when it is not one.
bool parseIPv4(const QString& value, quint32& out) {
    // Longer than 15 characters cannot be four parts of at most three digits with three dots, so
    // it is refused before splitting.
    if (value.size() > 15)
        return false;
    const QStringList parts = value.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 addr = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return false;
        int n = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            n = n * 10 + (c.unicode() - '0');
        }
        if (n > 255)
            return false;
        addr = (addr << 8) | static_cast<quint32>(n);
    }
    out = addr;
    return true;
}

} // namespace

QStringList SplitCommaText(const QString& text) {
    QStringList out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isBlankOrControl(text.at(i)))
        ++i;
    while (i < n) {
        QString value;
        // Quoted value: text up to the next quote is appended, and a doubled quote adds one quote
        // and keeps the value open, so "a""b" gives a"b.
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                const qsizetype quote = text.indexOf(QLatin1Char('"'), i);
                if (quote < 0) { // no closing quote: the rest is the value
                    value += QStringView(text).mid(i);
                    i = n;
                    break;
                }
                value += QStringView(text).mid(i, quote - i);
                i = quote + 1;
                if (i < n && text.at(i) == QLatin1Char('"')) {
                    value += QLatin1Char('"'); // a doubled quote
                    ++i;
                    continue;
                }
                break;
            }
        } else {
            const qsizetype start = i;
            while (i < n && !isBlankOrControl(text.at(i)) && text.at(i) != QLatin1Char(','))
                ++i;
            value = text.mid(start, i - start);
        }
        out.append(value);
        while (i < n && isBlankOrControl(text.at(i)))
            ++i;
        // An empty value is appended only when the comma is the text's very last character; "a,"
        // gives a and an empty value.
        if (i < n && text.at(i) == QLatin1Char(',')) {
            if (i + 1 == n)
                out.append(QString());
            do
                ++i;
            while (i < n && isBlankOrControl(text.at(i)));
        }
    }
    return out;
}

bool IsDottedIPv4(const QString& value) {
    quint32 a = 0;
    return parseIPv4(value, a);
}

bool IsPrefixMask(const QString& value) {
    quint32 m = 0;
    if (!parseIPv4(value, m) || m == 0)
        return false;
    // Contiguous ones from the top: the inverted mask plus one is a power of two.
    const quint32 inv = ~m;
    return (inv & (inv + 1)) == 0;
}

QString LogText(const QString& value) {
    constexpr qsizetype kMax = 64;
    QString out = value.left(kMax);
    // DEL and characters below space become '?', so a portal value cannot break a log line.
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    if (value.size() > kMax)
        out += QStringLiteral("...");
    return out;
}

QString UsbPortText(const QString& payload) {
    qsizetype end = payload.size();
    while (end > 0 && (payload.at(end - 1) == QLatin1Char('\r') || payload.at(end - 1) == QLatin1Char('\n')))
        --end;
    return payload.left(end);
}

bool ExtractGetinfoVelnor(const QString& payload, tActiveConnection& ac) {
    if (payload.isEmpty())
        return false;
    // Wrapping every comma-separated value in quotes makes SplitCommaText keep blanks inside
    // values: "a,b c" becomes "a","b c" and yields a and b c.
    QString quoted = payload;
    quoted.replace(QLatin1Char(','), QStringLiteral("\",\""));
    QStringList v = SplitCommaText(QLatin1Char('"') + quoted + QLatin1Char('"'));
    if (!v.isEmpty())
        v.last().remove(QLatin1Char('\r'));
    if (v.size() < 6)
        return false;
    ac.vpn_client_ip = v.at(0);
    ac.vpn_device_ip = v.at(1);
    ac.vpn_device_network = v.at(2);
    ac.vpn_device_netmask = v.at(3);
    ac.vpn_device_address = v.at(4);
    ac.vpn_server_ip = v.at(5);
    ac.main_routenet_cmd = ac.vpn_device_address + QStringLiteral(" mask ") + ac.vpn_device_netmask +
                           QLatin1Char(' ') + ac.vpn_server_ip;
    ac.main_routekelbo_cmd = ac.vpn_device_ip + QStringLiteral(" mask 255.255.255.255 ") + ac.vpn_server_ip;
    ac.l2overl3_enabled = v.size() > 6 && v.at(6) == QLatin1String("1");
    // A present but non-numeric partner port falls back to 7801; an absent one is 0. The filter
    // type and route count fall back to 0.
    ac.l2overl3_partnerport = v.size() > 7 ? toIntDef(v.at(7), 7801) : 0;
    ac.l2overl3_filtertyp = v.size() > 8 ? toIntDef(v.at(8), 0) : 0;
    ac.l2overl3_filtertxt = v.size() > 9 ? v.at(9) : QString();
    ac.extendedroutes_num = v.size() > 10 ? toIntDef(v.at(10), 0) : 0;
    return true;
}

bool GetDeviceInfos(const QString& payload, TDeviceInfo& out) {
    const QStringList v = SplitCommaText(payload);
    if (v.size() < 10)
        return false;
    out.lanAddress = v.at(0);
    out.deviceType = v.at(5);
    out.serialFlag = v.at(8);
    out.usbMode = v.size() > 10 ? v.at(10) : QString();
    // Positions 10 and 11 are optional; without them the USB mode is empty and the services
    // connect flag is "1".
    out.servicesConnect = v.size() > 11 ? v.at(11) : QStringLiteral("1");
    return true;
}

bool ExtractGetLANRoutesinfoVelnor(int count, const QString& payload, tActiveConnection& ac,
                                   TSkippedRoutes* skipped) {
    if (payload.isEmpty() || count < 1)
        return false;
    ac.extendedroutes_list.clear();
    ac.extendedroutes_list_cmdadd.clear();
    ac.extendedroutes_list_cmddel.clear();
    auto skip = [skipped](const QString& entry) {
        if (!skipped)
            return;
        ++skipped->count;
        if (skipped->first.size() < 5)
            skipped->first.append(LogText(entry));
    };
    for (const QString& entry : SplitCommaText(payload)) {
        // Once the cap is reached, every further entry is counted as skipped, whether or not it
        // would have parsed.
        if (ac.extendedroutes_list.size() >= kMaxExtendedRoutes) {
            skip(entry);
            continue;
        }
        const QStringList p = entry.split(QLatin1Char('|'));
        // Entries not of three parts are dropped without being recorded in skipped.
        if (p.size() != 3)
            continue; // not a route entry
        if (!IsDottedIPv4(p.at(0)) || !IsPrefixMask(p.at(1)) || !IsDottedIPv4(p.at(2))) {
            skip(entry);
            continue;
        }
        const QString args = p.at(0) + QStringLiteral(" mask ") + p.at(1) + QLatin1Char(' ') + p.at(2);
        // The add and delete lists hold the same "net mask m gateway" text, so deletion later
        // replays exactly what was added.
        ac.extendedroutes_list.append(p.at(0) + QLatin1Char(',') + p.at(1) + QLatin1Char(',') + p.at(2));
        ac.extendedroutes_list_cmdadd.append(args);
        ac.extendedroutes_list_cmddel.append(args);
    }
    return !ac.extendedroutes_list.isEmpty();
}

QString MainRouteProblem(const tActiveConnection& ac) {
    const std::pair<const char*, const QString*> addresses[] = {
        {"device address", &ac.vpn_device_address},
        {"device tunnel address", &ac.vpn_device_ip},
        {"server address", &ac.vpn_server_ip},
    };
    // Checked in this order, and only the first failing value is reported, with the netmask
    // checked last.
    for (const auto& [name, value] : addresses)
        if (!IsDottedIPv4(*value))
            return QLatin1String(name) + QStringLiteral(" is not an IPv4 address: \"") + LogText(*value) +
                   QLatin1Char('"');
    if (!IsPrefixMask(ac.vpn_device_netmask))
        return QStringLiteral("device netmask is not a prefix mask: \"") + LogText(ac.vpn_device_netmask) +
               QLatin1Char('"');
    return QString();
}

} // namespace portal
