/*
 * Holds the fixed description of each of the viewer's views and turns one row of cell texts into a
 * save-file line. viewInfo serves a static table indexed by TStatType that gives each view's
 * caption, hint, columns, line pattern, rule width and refreshed columns. formatLine reads that
 * view's printf-like pattern item by item and pads each cell to its width.
 */
#include "client/netinfo/netinfo_views.h"

#include <array>
#include <cstdlib>

namespace netinfo {

const ViewInfo& viewInfo(int view) {
    // Entries follow TStatType order. Each ruleWidth equals the pattern's total width; for ARP,
    // 8+40+17+11+9 plus four separating spaces gives 89. updatedColumns index into columns, so
    // ARP's {3} is State.
    static const std::array<ViewInfo, kViewCount> views = {{
        {"&NIC Table",
         "NIC Table",
         {{"Name", 380, false}, {"MAC Address", 120, false}, {"Speed", 130, true}, {"Number", 100, true}},
         "%-80s %-17s %25s %9s",
         134,
         {}},
        {"&ARP Table",
         "ARP Table",
         {{"Protocol", 70, false},
          {"IP Address", 170, false},
          {"MAC Address", 120, false},
          {"State", 100, false},
          {"Interface", 100, true}},
         "%-8s %-40s %-17s %-11s %9s",
         89,
         {3}},
        {"IP A&ddress Table",
         "IP Address Table",
         {{"Protocol", 70, false},
          {"IP Address", 170, false},
          {"Netmask", 170, false},
          {"Interface", 100, true}},
         "%-8s %-50s %-15s %9s",
         85,
         {2}},
        {"R&oute Table",
         "Route Table",
         {{"Protocol", 70, false},
          {"Network Destination", 170, false},
          {"Netmask", 170, false},
          {"Gateway", 170, false},
          {"Interface", 170, false},
          {"Metric", 60, true}},
         "%-8s %-44s %-15s %-15s %-15s %9s",
         111,
         {3, 5}},
        {"Conn&ections Table",
         "Connections Table",
         {{"Protocol", 70, false},
          {"Local Address", 200, false},
          {"Remote Address", 200, false},
          {"State", 100, false},
          {"Process", 300, false}},
         "%-8s %-58s %-80s %-12s %-80s",
         242,
         {3}},
        {"Inter&face Statistics",
         "Interface Statistics",
         {{"Interface Description", 210, false}, {"Received", 130, true}, {"Sent", 130, true}},
         "%-21s %25s %25s",
         73,
         {1, 2}},
        {"&IP Statistics",
         "IP Statistics",
         {{"Protocol", 70, false}, {"IP Description", 210, false}, {"Value", 130, true}},
         "%-8s %-33s %25s",
         68,
         {2}},
        {"I&CMP Statistics",
         "ICMP Statistics",
         {{"Protocol", 70, false},
          {"ICMP Description", 210, false},
          {"Received", 130, true},
          {"Sent", 130, true}},
         "%-8s %-23s %25s %25s",
         84,
         {2, 3}},
        {"TC&P Statistics",
         "TCP Statistics",
         {{"Protocol", 70, false}, {"TCP Description", 210, false}, {"Value", 130, true}},
         "%-8s %-26s %25s",
         61,
         {2}},
        {"&UDP Statistics",
         "UDP Statistics",
         {{"Protocol", 70, false}, {"UDP Description", 210, false}, {"Value", 130, true}},
         "%-8s %-18s %25s",
         53,
         {2}},
    }};
    // Any view outside 0..kViewCount-1 falls back to the NIC table, so at() never throws.
    return views.at(static_cast<std::size_t>(view < 0 || view >= kViewCount ? 0 : view));
}

QString formatLine(const char* pattern, const QStringList& cells) {
    QString out;
    int cell = 0;
    // Only the %[-]Ns form is understood: literal characters are copied as they are, and each %
    // item takes the next cell in order.
    for (const char* p = pattern; *p;) {
        if (*p != '%') {
            out += QLatin1Char(*p++);
            continue;
        }
        ++p;
        const bool left = *p == '-';
        if (left)
            ++p;
        char* end = nullptr;
        // strtol reads the width; with no digits it yields 0 and leaves end at p, so the text is
        // inserted unpadded.
        const long width = std::strtol(p, &end, 10);
        p = end;
        if (*p == 's')
            ++p;
        // Items beyond the list of cells get an empty string padded to full width; cells beyond
        // the items are ignored.
        const QString text = cell < cells.size() ? cells.at(cell) : QString();
        ++cell;
        out +=
            left ? text.leftJustified(static_cast<int>(width)) : text.rightJustified(static_cast<int>(width));
    }
    return out;
}

} // namespace netinfo
