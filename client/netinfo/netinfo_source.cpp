/*
 * Maps a view number to the system reads it needs and the row builders fed by them, and returns
 * the first failing read's text, leaving the rows alone. The save side is separate: saveText reads
 * only the model's current view and rows, and writeSaveFile puts that text on disk, either
 * replacing or appending.
 */
#include "client/netinfo/netinfo_source.h"

#include "client/netinfo/collectors.h"
#include "client/netinfo/netinfo_views.h"

#include <QFile>

namespace netinfo {

QString collectRows(int view, const RowOptions& options, ConnectionRows& connections, const QLocale& locale,
                    std::vector<Row>& rows) {
    std::string err;
    switch (view) {
    case stNic:
    case stIf: {
        std::vector<LinkEntry> links;
        // Both views share one link read; the interface view narrows it to options.ifIndex before
        // building statistics rows.
        err = collectLinks(links);
        if (err.empty())
            rows = view == stNic ? nicRows(locale, links)
                                 : statRows(locale, interfaceRows(links, options.ifIndex), false);
        break;
    }
    case stArp: {
        std::vector<NeighEntry> n;
        err = collectNeighbours(n);
        if (err.empty())
            rows = arpRows(n);
        break;
    }
    case stIpAddr: {
        std::vector<AddrEntry> a;
        err = collectAddresses(a);
        if (err.empty())
            rows = addressRows(a);
        break;
    }
    case stRoute: {
        std::vector<RouteEntry> r;
        std::vector<AddrEntry> a;
        // Addresses are read only when the routes were read, and rows are built only when both
        // succeeded.
        err = collectRoutes(r);
        if (err.empty())
            err = collectAddresses(a);
        if (err.empty())
            rows = routeRows(r, a);
        break;
    }
    case stConnections: {
        std::vector<Row> r;
        // Collecting into a local vector keeps `rows` untouched when collect fails.
        err = connections.collect(options.allEndpoints, r);
        if (err.empty())
            rows = std::move(r);
        break;
    }
    // IP, ICMP, TCP and UDP all come from the counters; TCP uses only the IPv4 set, and any other
    // view number gets the UDP rows.
    default: {
        SnmpCounters v4, v6;
        err = readSnmpCounters(v4, v6);
        if (err.empty()) {
            const auto stats = view == stIp     ? ipRows(v4, v6)
                               : view == stIcmp ? icmpRows(v4, v6)
                               : view == stTcp  ? tcpRows(v4)
                                                : udpRows(v4, v6);
            rows = statRows(locale, stats, true);
        }
        break;
    }
    }
    // An empty error text means success.
    return QString::fromStdString(err);
}

QString collectInterfaces(std::vector<LinkEntry>& links) {
    return QString::fromStdString(collectLinks(links));
}

QString saveText(const NetinfoModel& model, const QDateTime& when, const QLocale& locale) {
    const ViewInfo& v = viewInfo(model.view());
    const QString crlf = QStringLiteral("\r\n");
    // The leading CR LF leaves an empty line between blocks appended to one file.
    QString out = crlf;
    out += QStringLiteral("*** %1 (%2 %3) ***")
               .arg(QString::fromLatin1(v.hint), locale.toString(when.date(), QLocale::ShortFormat),
                    locale.toString(when.time(), QLocale::LongFormat)) +
           crlf + crlf;
    QStringList captions;
    for (const auto& c : v.columns)
        captions << QString::fromLatin1(c.caption);
    // Captions and rows pass through the same pattern so their columns line up.
    out += formatLine(v.linePattern, captions) + crlf;
    out += QString(v.ruleWidth, QLatin1Char('=')) + crlf;
    for (int i = 0; i < model.rowCount(); ++i)
        out += formatLine(v.linePattern, model.row(i).cells) + crlf;
    return out;
}

QString writeSaveFile(const QString& path, const QString& text, bool append) {
    QFile f(path);
    // Append is used only when asked and the file exists; otherwise the file is truncated or
    // created.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (append && f.exists() ? QIODevice::Append : QIODevice::Truncate);
    if (!f.open(mode))
        return f.errorString();
    const QByteArray bytes = text.toLocal8Bit();
    // A short write counts as failure.
    if (f.write(bytes) != bytes.size())
        return f.errorString();
    if (!f.flush())
        return f.errorString();
    return {};
}

} // namespace netinfo
