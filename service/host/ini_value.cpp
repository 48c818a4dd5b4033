/*
 * Reads one INI value by scanning the text line by line and remembering whether the current line
 * lies inside the requested section. ReadFileString reads at most the first MiB of the file and
 * passes it to ReadString, so both share the same matching rules.
 */
#include "service/host/ini_value.h"

#include <QFile>

namespace ini {

namespace {
// Bytes past this size are never read, so a key that lies beyond the first MiB gives the default.
constexpr qint64 kMaxIniBytes = 1024 * 1024;
}

QString ReadString(const QByteArray& content, const QString& section, const QString& key,
                   const QString& def) {
    QString text = QString::fromUtf8(content);
    // QString::trimmed does not remove U+FEFF, so without this a first header would not start with
    // '[' and would be skipped.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    bool inSection = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A header without ']' sets inSection to false, so its keys are skipped until the next
            // valid header; "[ Main ]" matches section "main".
            inSection =
                close > 0 && line.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' or starting with '=' are skipped; the return below makes the first
        // matching key win.
        if (eq <= 0 || line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Quotes are dropped only when both ends carry the same quote character: "\"a b\"" gives a
        // b, while "\"abc'" and a lone quote stay as they are.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return def;
}

QString ReadFileString(const QString& file, const QString& section, const QString& key, const QString& def) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return def;
    return ReadString(f.read(kMaxIniBytes), section, key, def);
}

} // namespace ini
