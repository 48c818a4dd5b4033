#include "shared/U_log.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace ulog {

namespace {
const char kOpened[] = ": Ge\xC3\xB6"
                       "ffnet"; // ": Geöffnet" in UTF-8
const char kClosed[] = ": Beendet";

QString stripZone(QString format) {
    // Long time formats may carry a time-zone name ("t", "tttt"); log lines do not.
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    format.remove(zone);
    return format.trimmed();
}
} // namespace

QString LocaleDateText(const QDate& date) {
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString LocaleTimeText(const QTime& time) {
    // Every log line formats a time: work the format out once per process.
    static const QString fmt = [] {
        const QString f = stripZone(QLocale::system().timeFormat(QLocale::LongFormat));
        return f.isEmpty() ? QStringLiteral("HH:mm:ss") : f;
    }();
    return QLocale::system().toString(time, fmt);
}

QString LocaleDateTimeText(const QDateTime& dt) {
    return LocaleDateText(dt.date()) + QLatin1Char(' ') + LocaleTimeText(dt.time());
}

TLog::TLog(Flavor flavor) : flavor_(flavor) {}

TLog::~TLog() {
    std::lock_guard lock(mutex_);
    closeFile();
}

void TLog::SetEnableSwitch(std::function<bool()> enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = std::move(enabled);
}

bool TLog::switchOn() const {
    if (flavor_ == Flavor::Service)
        return true;
    try {
        return !enabled_ || enabled_();
    } catch (...) {
        return false;
    }
}

bool TLog::openFile() {
    closeFile();
    if (fileName_.isEmpty())
        return false;
    // "e": close-on-exec, so programs the process starts never inherit the log.
    file_ = std::fopen(fileName_.toLocal8Bit().constData(), "abe");
    return file_ != nullptr;
}

void TLog::closeFile() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void TLog::writeRaw(const QString& text, bool lineEnd) {
    if (!file_)
        return;
    QByteArray bytes = text.toUtf8();
    if (lineEnd)
        bytes.append("\r\n");
    if (!bytes.isEmpty())
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file_);
    std::fflush(file_);
}

void TLog::writeMarker(const char* word) {
    const QDateTime now = QDateTime::currentDateTime();
    writeRaw(LocaleDateTimeText(now) + QString::fromUtf8(word), true);
}

void TLog::LogOpen(const QString& Datei) {
    try {
        std::lock_guard lock(mutex_);
        if (flavor_ == Flavor::Client && !switchOn())
            return;
        fileName_ = Datei;
        const bool opened = openFile();
        // The client skips every line after a failed open; the other flavours
        // keep trying on each line.
        session_ = opened || flavor_ != Flavor::Client;
        if (!opened)
            return;
        writeMarker(kOpened);
        if (flavor_ == Flavor::Client)
            openFlag_ = true;
    } catch (...) {
    }
}

void TLog::LogClose() {
    try {
        std::lock_guard lock(mutex_);
        if (!session_ || (flavor_ == Flavor::Client && (!switchOn() || !openFlag_)))
            return;
        if (!file_)
            openFile(); // the last reopen failed: one more try for the marker
        writeMarker(kClosed);
        closeFile();
        openFlag_ = false;
        // Ends the run: late writers (threads that outlive the close) write
        // nothing and do not reopen the file.
        session_ = false;
    } catch (...) {
    }
}

QString TLog::MaskPassword(const QString& text) {
    const qsizetype pos = text.indexOf(QLatin1String("password"), 0, Qt::CaseSensitive);
    if (pos < 0)
        return text;
    if (pos == 0)
        return QString();
    return text.left(pos - 1);
}

void TLog::LogAdd(const QString& Text, bool Zeilenende) {
    try {
        std::lock_guard lock(mutex_);
        if (!session_)
            return;
        if (flavor_ != Flavor::Service && !switchOn())
            return;
        // A reopen after the previous line failed (folder gone, disk full,
        // permissions): try again now, so logging resumes once it works.
        if (!file_)
            openFile();
        switch (flavor_) {
        case Flavor::Client:
            writeRaw(LocaleDateTimeText(QDateTime::currentDateTime()) + QStringLiteral(": ") +
                         MaskPassword(Text),
                     Zeilenende);
            break;
        case Flavor::Service:
            writeRaw(LocaleDateTimeText(QDateTime::currentDateTime()) + QStringLiteral(": ") + Text,
                     Zeilenende);
            break;
        case Flavor::Bridge:
            writeRaw(Text, Zeilenende);
            break;
        }
        reopenLocked();
    } catch (...) {
    }
}

void TLog::reopenLocked() {
    if (!session_ || (flavor_ != Flavor::Service && !switchOn()))
        return;
    // A failed reopen leaves file_ empty; the next line tries again. The open
    // flag stays set: it marks the run, not the file handle.
    openFile();
}

void TLog::LogWrite() {
    try {
        std::lock_guard lock(mutex_);
        reopenLocked();
    } catch (...) {
    }
}

bool TLog::IsOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

QString TLog::FileName() const {
    std::lock_guard lock(mutex_);
    return fileName_;
}

} // namespace ulog
