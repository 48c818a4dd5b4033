#pragma once
// An INI document in the manner of Windows INI files, held in memory: section
// and key names compare case-insensitively, the first of equal names counts,
// blanks around names and values are dropped. Everything the program does not
// change stays as it was: comments (";" or "#" at the line start), blank lines,
// unknown sections and keys, their order, each line's line end (new lines take
// the first line's style) and a UTF-8 byte order mark. Text is UTF-8.
//
// Lines the program does not change keep their bytes, also bytes that are not
// UTF-8 (a file once written in a legacy code page): such a line is read as
// Latin-1 for its names and values, and written back as it was read unless the
// program changes its value. Changed and new lines are written in UTF-8.
//
// A written value never holds a line break (CR and LF become blanks), so a value
// cannot add keys or sections to the file.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Who may read and write a saved file: its owner only (0600), or also the group
// of the folder it lies in (0660, and the file gets that group), which is how
// the members of the VPN users group share the data folder of installed mode
// "all".
enum class TFileSharing { Owner, FolderGroup };

class TIniFile {
public:
    TIniFile() = default;

    // Replaces the document with the given text. Never fails: lines that are
    // neither sections, keys nor comments are kept as they are.
    void Parse(const QByteArray& text);
    QByteArray Text() const;

    // Reads a file; a missing file gives an empty document and true, an
    // unreadable one (or one over 16 MiB) an empty document, false and the
    // reason in error (when given).
    bool LoadFromFile(const QString& fileName, QString* error = nullptr);
    // Writes the document atomically (temporary file in the same folder, then
    // rename) with exactly the permissions of sharing (the process's umask does
    // not apply); creates the folder when missing. False (and the reason in
    // error) when the file cannot be written or given the folder's group; the
    // file is then as it was.
    bool SaveToFile(const QString& fileName, TFileSharing sharing = TFileSharing::Owner,
                    QString* error = nullptr) const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    std::optional<QString> Value(const QString& section, const QString& key) const;
    QStringList Sections() const;
    QStringList Keys(const QString& section) const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal (leading "+"/"-" allowed); the default when missing or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Stored as an integer: not 0 = true. The default when missing or not a number.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // "." or "," as decimal separator.
    double ReadFloat(const QString& section, const QString& key, double def) const;

    // Changes the value in place, or appends the key to its section (after the
    // section's last key), or appends the section at the end of the document.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void DeleteKey(const QString& section, const QString& key);

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        QByteArray raw; // the bytes as read, or as last written (UTF-8)
        QString name;   // section name or key name
        QString value;  // key value
        QByteArray eol; // "\n", "\r\n" or empty (a last line without line end)
    };
    // Index of the section header line, -1 for none; the lines before the first
    // header belong to no section and are never searched.
    qsizetype findSection(const QString& section) const;
    qsizetype findKey(const QString& section, const QString& key) const;
    qsizetype sectionEnd(qsizetype header) const;

    QList<Line> lines_;
    QByteArray eol_ = QByteArrayLiteral("\n");
    bool bom_ = false;
};
