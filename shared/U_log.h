#pragma once
// Diagnostic log files. One TLog instance owns one file; every line is flushed and
// the file closed and reopened in append mode, so the log is complete up to the
// last line even if the process dies. Files are never truncated or rotated; each
// run is framed by ": Geöffnet" and ": Beendet" marker lines.
//
// Three flavours share the file discipline:
//   Client  - enable switch ("extended_logging"), "password" masking, open flag
//   Service - always on, no masking
//   Bridge  - traffic logs of the layer-2 bridge: markers always written, lines
//             only while the switch is on, no time stamp, no masking
//
// Files are UTF-8 with CR LF line ends. No failure ever reaches the caller. A
// reopen that fails (folder gone, permissions) is tried again on the next line,
// so logging resumes as soon as the file can be opened; after LogClose nothing
// is written, even by threads that outlive the close.
// Every operation on one instance runs under that instance's lock, so the service
// may write one log from several threads.

#include <QDateTime>
#include <QString>
#include <cstdio>
#include <functional>
#include <mutex>

namespace ulog {

enum class Flavor { Client, Service, Bridge };

class TLog {
public:
    explicit TLog(Flavor flavor);
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // The caller owns the switch; it is asked on every call. Without one the
    // switch counts as on. The service flavour ignores it.
    void SetEnableSwitch(std::function<bool()> enabled);

    void LogOpen(const QString& Datei);
    void LogClose();
    void LogAdd(const QString& Text, bool Zeilenende = true);
    // Commits the file by closing and reopening it; LogAdd calls it after each line.
    void LogWrite();

    bool IsOpen() const;
    QString FileName() const;

    // The client's masking rule, exposed for the callers' tests.
    static QString MaskPassword(const QString& text);

private:
    bool switchOn() const;
    bool openFile();
    void closeFile();
    void writeRaw(const QString& text, bool lineEnd);
    void writeMarker(const char* word);
    void reopenLocked();

    const Flavor flavor_;
    std::function<bool()> enabled_;
    mutable std::mutex mutex_;
    QString fileName_;
    std::FILE* file_ = nullptr;
    bool openFlag_ = false;
    // Between LogOpen (for the client: a successful one) and LogClose. Nothing
    // is written or reopened outside it.
    bool session_ = false;
};

// "LogOpen"/"LogAdd"... names of the bridge's two traffic logs, as thin wrappers
// around a Bridge-flavour TLog.
class TBridgeLog {
public:
    TBridgeLog() : log_(Flavor::Bridge) {}
    void SetEnableSwitch(std::function<bool()> enabled) { log_.SetEnableSwitch(std::move(enabled)); }
    void Open(const QString& Datei) { log_.LogOpen(Datei); }
    void Close() { log_.LogClose(); }
    void Add(const QString& Text) { log_.LogAdd(Text, true); }
    void Write() { log_.LogWrite(); }
    TLog& log() { return log_; }

private:
    TLog log_;
};

// Date and time as the log lines, the service's "time" command and the "who" list
// show them: the locale's short date, one blank, the locale's long time (without a
// time-zone name).
QString LocaleDateText(const QDate& date);
QString LocaleTimeText(const QTime& time);
QString LocaleDateTimeText(const QDateTime& dt);

} // namespace ulog
