/*
 * Reads, edits and writes an INI file while keeping each line's original bytes, so a save changes
 * only the lines that were written. Parse splits the bytes into Line records (section, key or
 * other), each with its own line end, and Text joins them back for SaveToFile. Lookups go through
 * findSection, sectionEnd and findKey, which compare names ignoring case and use only the first
 * matching section. WriteString and DeleteKey edit lines_ in place. LoadFromFile resets the
 * content first, so a failed load leaves it empty.
 */
#include "client/config/U_inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The limit is checked both before and after reading, because the file can grow between the size
// check and readAll.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A line's text: UTF-8, or Latin-1 when its bytes are not valid UTF-8 (every
// byte then stands for one character, so nothing is lost or replaced).
QString decodeLine(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QString errnoText(int e) {
    return qt_error_string(e);
}

QString oneLine(QString text) {
    // A line break inside a key or value would split one entry into several lines on the next
    // load, so each one becomes a space.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

void TIniFile::Parse(const QByteArray& bytes) {
    lines_.clear();
    QByteArray data = bytes;
    // The UTF-8 byte order mark is kept in bom_ and written back by Text, so it never becomes part
    // of the first line's name.
    bom_ = data.startsWith("\xEF\xBB\xBF");
    if (bom_)
        data.remove(0, 3);
    const qsizetype firstLf = data.indexOf('\n');
    // New lines take their line end from the file's first line: CRLF when the first "\n" has "\r"
    // before it, else "\n". A file with no line break, or one starting with "\n", gets "\n".
    eol_ =
        (firstLf > 0 && data.at(firstLf - 1) == '\r') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");

    QList<QByteArray> raw = data.split('\n');
    // split leaves an empty piece after a final "\n"; dropping it keeps "a\n" as one line, not
    // two. Empty data splits into one empty piece, which is dropped too, so it gives no lines.
    const bool finalEol = data.isEmpty() || data.endsWith('\n');
    if (finalEol && !raw.isEmpty())
        raw.removeLast(); // the empty piece after the last line end
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QByteArray r = raw.at(i);
        Line line;
        if (i + 1 == raw.size() && !finalEol) {
            line.eol.clear(); // the last line has no line end
        } else if (r.endsWith('\r')) {
            r.chop(1);
            line.eol = QByteArrayLiteral("\r\n");
        } else {
            line.eol = QByteArrayLiteral("\n");
        }
        line.raw = r;
        // The kind is decided on the trimmed, decoded text, while raw keeps the line's exact
        // bytes, surrounding spaces included.
        const QString t = decodeLine(r).trimmed();
        // Blank lines and comments are kept as they are, like anything else
        // that is neither a section nor a key.
        const bool comment = t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        // A comment marker wins, so "; [x]" stays Other. Anything between "[" and "]" names a
        // section, and "[ main ]" gives the name "main".
        if (!comment && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            line.kind = Line::Section;
            line.name = t.mid(1, t.size() - 2).trimmed();
        } else if (!comment && eq > 0 && !t.left(eq).trimmed().isEmpty()) {
            line.kind = Line::Key;
            line.name = t.left(eq).trimmed();
            line.value = t.mid(eq + 1).trimmed();
        } else {
            line.kind = Line::Other;
        }
        lines_.append(line);
    }
}

QByteArray TIniFile::Text() const {
    QByteArray out;
    if (bom_)
        out += "\xEF\xBB\xBF";
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_.at(i);
        out += l.raw;
        // Each line keeps its own line end; a last line without one gets one
        // when lines follow it.
        if (i + 1 == lines_.size())
            out += l.eol;
        else
            out += l.eol.isEmpty() ? eol_ : l.eol;
    }
    return out;
}

bool TIniFile::LoadFromFile(const QString& fileName, QString* error) {
    Parse(QByteArray());
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QFile f(fileName);
    // A missing file is not an error: the content stays empty and true is returned, so a first run
    // starts from an empty file.
    if (!f.exists())
        return true;
    if (QFileInfo(fileName).isDir())
        return fail(QStringLiteral("it is a folder"));
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    if (f.size() > kMaxFileSize)
        return fail(QStringLiteral("it is larger than 16 MiB"));
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return fail(f.errorString());
    if (data.size() > kMaxFileSize)
        return fail(QStringLiteral("it is larger than 16 MiB"));
    Parse(data);
    return true;
}

bool TIniFile::SaveToFile(const QString& fileName, TFileSharing sharing, QString* error) const {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo fi(fileName);
    const QString folder = fi.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the folder %1").arg(folder));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // that returns before commit leaves the old file untouched.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return fail(f.errorString());
    const int fd = f.handle();
    if (fd < 0)
        return fail(QStringLiteral("no file descriptor for %1").arg(fileName));
    // Set owner group and permissions before any content is written. A folder
    // with the set-group-ID bit gives new files its group already; setting it
    // here also covers a folder without that bit.
    mode_t mode = S_IRUSR | S_IWUSR;
    if (sharing == TFileSharing::FolderGroup) {
        struct stat st {};
        // The group is read from the target folder itself. fchown with uid -1 leaves the owner as
        // it is and changes only the group.
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return fail(QStringLiteral("cannot read the folder %1: %2").arg(folder, errnoText(errno)));
        if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
            return fail(QStringLiteral("cannot give %1 the group %2 of its folder: %3")
                            .arg(fileName)
                            .arg(st.st_gid)
                            .arg(errnoText(errno)));
        mode |= S_IRGRP | S_IWGRP;
    }
    // Without FolderGroup the file gets owner read/write only (0600); with it, the file gets 0660.
    if (::fchmod(fd, mode) != 0)
        return fail(QStringLiteral("cannot set the permissions of %1: %2").arg(fileName, errnoText(errno)));
    const QByteArray data = Text();
    // A short write fails here, before commit.
    if (f.write(data) != data.size())
        return fail(f.errorString());
    if (!f.commit())
        return fail(f.errorString());
    return true;
}

// Returns the first matching section only; later sections with the same name are never searched by
// any lookup.
qsizetype TIniFile::findSection(const QString& section) const {
    for (qsizetype i = 0; i < lines_.size(); ++i)
        if (lines_.at(i).kind == Line::Section && sameName(lines_.at(i).name, section))
            return i;
    return -1;
}

// Returns the index of the next section header, or lines_.size() when none follows. With a header
// at 2 and the next at 5, the section's lines are 3 and 4.
qsizetype TIniFile::sectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < lines_.size() && lines_.at(i).kind != Line::Section)
        ++i;
    return i;
}

// When a section repeats a key, the first copy is the one read and overwritten.
qsizetype TIniFile::findKey(const QString& section, const QString& key) const {
    const qsizetype h = findSection(section);
    if (h < 0)
        return -1;
    const qsizetype end = sectionEnd(h);
    for (qsizetype i = h + 1; i < end; ++i)
        if (lines_.at(i).kind == Line::Key && sameName(lines_.at(i).name, key))
            return i;
    return -1;
}

bool TIniFile::SectionExists(const QString& section) const {
    return findSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return findKey(section, key) >= 0;
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key) const {
    const qsizetype i = findKey(section, key);
    if (i < 0)
        return std::nullopt;
    return lines_.at(i).value;
}

QStringList TIniFile::Sections() const {
    QStringList names;
    for (const Line& l : lines_)
        if (l.kind == Line::Section)
            names.append(l.name);
    return names;
}

QStringList TIniFile::Keys(const QString& section) const {
    QStringList names;
    const qsizetype h = findSection(section);
    if (h < 0)
        return names;
    const qsizetype end = sectionEnd(h);
    for (qsizetype i = h + 1; i < end; ++i)
        if (lines_.at(i).kind == Line::Key)
            names.append(lines_.at(i).name);
    return names;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return Value(section, key).value_or(def);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const auto v = Value(section, key);
    if (!v)
        return def;
    bool ok = false;
    // Only base 10 is accepted, so "0x10" or "12abc" gives the default. Values were already
    // trimmed when parsed or written.
    const int n = v->toInt(&ok, 10);
    return ok ? n : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any nonzero integer counts as true; a non-integer such as "true" falls back to def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
    const auto v = Value(section, key);
    if (!v)
        return def;
    bool ok = false;
    // Both comma and dot are accepted as the decimal separator, so "1,5" gives 1.5. "1,000.5"
    // becomes "1.000.5", fails to parse and returns def.
    const double d = QString(*v).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? d : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString k = oneLine(key).trimmed();
    const QString v = oneLine(value).trimmed();
    // A key that is empty or contains "=" could not be read back under that name, so the write is
    // dropped without notice.
    if (k.isEmpty() || k.contains(QLatin1Char('=')))
        return;
    const qsizetype at = findKey(section, k);
    if (at >= 0) {
        Line& l = lines_[at];
        if (l.value == v)
            return; // unchanged lines keep their exact text
        l.value = v;
        // A changed key line is rebuilt as name=value, using the stored name's spelling. Its
        // original spacing is lost, but its line end is kept.
        l.raw = (l.name + QLatin1Char('=') + v).toUtf8();
        return;
    }
    Line line;
    line.kind = Line::Key;
    line.name = k;
    line.value = v;
    line.raw = (k + QLatin1Char('=') + v).toUtf8();
    line.eol = eol_;

    const qsizetype h = findSection(section);
    // A missing section is appended at the end, followed by the new key. If the previous last line
    // had no line end, Text fills in eol_ for it.
    if (h < 0) {
        Line header;
        header.kind = Line::Section;
        // The header gets the same line-break cleanup and trimming as keys, so a later findSection
        // finds it, ignoring case.
        header.name = oneLine(section).trimmed();
        header.raw = (QLatin1Char('[') + header.name + QLatin1Char(']')).toUtf8();
        header.eol = eol_;
        lines_.append(header);
        lines_.append(line);
        return;
    }
    // After the section's last key, so trailing comments and blank lines that
    // separate it from the next section stay after it.
    qsizetype insertAt = h + 1;
    const qsizetype end = sectionEnd(h);
    // insertAt starts right after the header, which is where the key goes when the section has no
    // keys yet.
    for (qsizetype i = h + 1; i < end; ++i)
        if (lines_.at(i).kind == Line::Key)
            insertAt = i + 1;
    lines_.insert(insertAt, line);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    // "1" and "0" read back correctly through ReadBool's nonzero test.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    // Every copy of the key in the first matching section goes (one pass over
    // the section, from its end so that removing keeps the earlier indexes).
    const qsizetype h = findSection(section);
    if (h < 0)
        return;
    // Only the first matching section is changed; copies of the key in a later section with the
    // same name stay.
    for (qsizetype i = sectionEnd(h) - 1; i > h; --i)
        if (lines_.at(i).kind == Line::Key && sameName(lines_.at(i).name, key))
            lines_.removeAt(i);
}
