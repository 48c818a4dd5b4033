#pragma once
// Reading one value of an INI file the way the service reads "application.ini":
// section and key names case-insensitive, blanks around the value removed and
// one pair of enclosing double or single quotes dropped; the first occurrence
// wins. A missing file, section or key gives the default.

#include <QByteArray>
#include <QString>

namespace ini {

QString ReadString(const QByteArray& content, const QString& section, const QString& key, const QString& def);
QString ReadFileString(const QString& file, const QString& section, const QString& key, const QString& def);

} // namespace ini
