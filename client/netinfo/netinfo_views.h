// The viewer's ten views: captions, hints, shortcuts, columns and the save
// file's line pattern of each.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace netinfo {

enum TStatType {
    stNic = 0,
    stArp,
    stIpAddr,
    stRoute,
    stConnections,
    stIf,
    stIp,
    stIcmp,
    stTcp,
    stUdp,
};
constexpr int kViewCount = 10;

struct Column {
    const char* caption;
    int width;
    bool right;
};

struct ViewInfo {
    const char* actionCaption; // "&NIC Table"
    const char* hint;          // "NIC Table"
    std::vector<Column> columns;
    const char* linePattern;         // "%-80s %-17s %25s %9s"
    int ruleWidth;                   // count of "=" under the column captions
    std::vector<int> updatedColumns; // cells a refresh rewrites on a found row
};

const ViewInfo& viewInfo(int view);

// One line of the save file: the cells padded as the pattern's "%-Ns" (left,
// padded on the right) and "%Ns" (right) items say; longer texts are not cut.
QString formatLine(const char* pattern, const QStringList& cells);

} // namespace netinfo
