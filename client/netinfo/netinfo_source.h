// Reads the system's tables for one view and builds its rows; and the save
// file's text for the rows shown.
#pragma once

#include "client/netinfo/connection_rows.h"
#include "client/netinfo/netinfo_model.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <vector>

namespace netinfo {

struct RowOptions {
    bool allEndpoints = false;
    int ifIndex = -1; // the interface of "Interface Statistics", -1 = all
};

// `connections` keeps the connections view between refreshes.
// An empty string on success, else the system's error text (rows untouched).
QString collectRows(int view, const RowOptions& options, ConnectionRows& connections, const QLocale& locale,
                    std::vector<Row>& rows);

// The links for the per-interface choice of "Interface Statistics".
QString collectInterfaces(std::vector<LinkEntry>& links);

// The block the save file gets for the current view: an empty line, the title
// line with the date, an empty line, the captions, the "=" rule and one line
// per row, each ended by CR LF.
QString saveText(const NetinfoModel& model, const QDateTime& when, const QLocale& locale);
// Writes (or appends) the text; an empty string on success, else the error.
QString writeSaveFile(const QString& path, const QString& text, bool append);

} // namespace netinfo
