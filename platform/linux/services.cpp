#include "platform/services.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Only ASCII letters, digits, ':', '-', '_' and '.' pass, so a part never contains '/', '@' or
// whitespace.
bool validPart(const QString& part) {
    if (part.isEmpty())
        return false;
    for (const QChar c : part) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == ':' || u == '-' || u == '_' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

struct UnitParts {
    QString prefix;
    QString instance; // empty: not a template instance
    bool isInstance = false;
};

UnitParts splitName(const QString& serviceName) {
    UnitParts p;
    // The split happens at the first '$'; IsValidServiceName rejects names that contain more than
    // one.
    const qsizetype dollar = serviceName.indexOf(QLatin1Char('$'));
    if (dollar < 0) {
        p.prefix = serviceName;
    } else {
        p.prefix = serviceName.left(dollar);
        p.instance = serviceName.mid(dollar + 1);
        p.isInstance = true;
    }
    return p;
}

// Splits an ExecStart= value into words the way systemd does for the common
// cases: blanks separate, double and single quotes group, a backslash escapes
// the next character.
QStringList splitCommandLine(const QString& line) {
    QStringList words;
    QString cur;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            cur.append(line.at(++i));
            inWord = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                cur.append(c);
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(cur);
            cur.clear();
            inWord = false;
        } else {
            cur.append(c);
            inWord = true;
        }
    }
    if (inWord)
        words.append(cur);
    return words;
}

QString expandSpecifiers(const QString& word, const UnitParts& parts, const QString& unitName) {
    QString out;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (c != QLatin1Char('%') || i + 1 >= word.size()) {
            out.append(c);
            continue;
        }
        const QChar s = word.at(++i);
        if (s == QLatin1Char('i') || s == QLatin1Char('I'))
            out.append(parts.instance);
        else if (s == QLatin1Char('n'))
            out.append(unitName);
        else if (s == QLatin1Char('p') || s == QLatin1Char('P'))
            out.append(parts.prefix);
        else if (s == QLatin1Char('%'))
            out.append(QLatin1Char('%'));
        else
            out.append(c).append(s);
    }
    return out;
}

// The values of one key of the [Service] section in file order, continuation
// lines joined; nullopt when the unit file cannot be read.
std::optional<QStringList> serviceValues(const QString& unitFile, QLatin1String key) {
    QFile f(unitFile);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024)
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QStringList values;
    bool inService = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The section header and the key are compared exactly and case-sensitively.
            inService = line == QLatin1String("[Service]");
            continue;
        }
        if (!inService || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        // Continuation lines are joined with a space before the key is split, so a value spanning
        // several lines becomes one entry.
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line.chop(1);
            line += QLatin1Char(' ') + lines.at(++i).trimmed();
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without a key before '=' are ignored.
        if (eq > 0 && line.left(eq).trimmed() == key)
            values.append(line.mid(eq + 1).trimmed());
    }
    return values;
}

// The first ExecStart= value of the [Service] section.
std::optional<QString> execStartLine(const QString& unitFile) {
    const auto values = serviceValues(unitFile, QLatin1String("ExecStart"));
    if (!values)
        return std::nullopt;
    // Empty assignments are skipped, and the first non-empty value is used.
    for (const QString& v : *values)
        if (!v.isEmpty())
            return v;
    return std::nullopt;
}

std::optional<uid_t> uidOf(const QString& user) {
    bool numeric = false;
    // A purely numeric user is taken as a uid without a lookup.
    const uint id = user.toUInt(&numeric);
    if (numeric)
        return static_cast<uid_t>(id);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The buffer has a fixed size; an entry that does not fit makes the lookup fail, giving
    // nullopt.
    if (::getpwnam_r(user.toLocal8Bit().constData(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

pid_t readPid(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.read(32).trimmed();
    // Only plain decimal digits within the range checked below count; anything else reads as no
    // pid, 0.
    if (text.isEmpty() || text.size() > 10)
        return 0;
    for (const char c : text)
        if (c < '0' || c > '9')
            return 0;
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok || v <= 0 || v > 0x3fffffff)
        return 0;
    return static_cast<pid_t>(v);
}

} // namespace

bool IsValidServiceName(const QString& serviceName) {
    // Names are limited to 200 characters and may not start with '.'.
    if (serviceName.isEmpty() || serviceName.size() > 200 || serviceName.startsWith(QLatin1Char('.')))
        return false;
    if (serviceName.count(QLatin1Char('$')) > 1)
        return false;
    const UnitParts p = splitName(serviceName);
    return validPart(p.prefix) && (!p.isInstance || validPart(p.instance));
}

QString ServiceUnitName(const QString& serviceName) {
    if (!IsValidServiceName(serviceName))
        return QString();
    return QString(serviceName).replace(QLatin1Char('$'), QLatin1Char('@')) + QStringLiteral(".service");
}

QString ServiceUnitFile(const QString& serviceName) {
    if (!IsValidServiceName(serviceName))
        return QString();
    const UnitParts p = splitName(serviceName);
    // All instances of a template share one file: "vpn$office" reads
    // /etc/systemd/system/vpn@.service.
    const QString file = p.isInstance ? p.prefix + QStringLiteral("@.service") : ServiceUnitName(serviceName);
    return SystemPath(QStringLiteral("/etc/systemd/system/") + file);
}

QString ServicePidFile(const QString& serviceName) {
    const QString unit = ServiceUnitName(serviceName);
    if (unit.isEmpty())
        return QString();
    return SystemPath(QStringLiteral("/run/") + unit + QStringLiteral(".pid"));
}

std::optional<QStringList> ServiceExecStart(const QString& serviceName) {
    const QString file = ServiceUnitFile(serviceName);
    if (file.isEmpty())
        return std::nullopt;
    const auto line = execStartLine(file);
    if (!line)
        return std::nullopt;
    QString value = *line;
    // Prefixes that change how systemd runs the program, not which program.
    while (!value.isEmpty() && QStringLiteral("@-:+!").contains(value.front()))
        value.remove(0, 1);
    // Example: "-@/usr/bin/x -v" becomes "/usr/bin/x -v" before splitting.
    const QStringList words = splitCommandLine(value);
    if (words.isEmpty())
        return std::nullopt;
    const UnitParts parts = splitName(serviceName);
    const QString unit = ServiceUnitName(serviceName);
    QStringList argv;
    for (const QString& w : words)
        argv.append(expandSpecifiers(w, parts, unit));
    return argv;
}

std::optional<QString> ServiceImagePath(const QString& serviceName) {
    const auto argv = ServiceExecStart(serviceName);
    if (!argv)
        return std::nullopt;
    // ServiceExecStart returns nullopt instead of an empty list, so first() always has an element.
    return argv->first();
}

std::optional<QString> ServiceUser(const QString& serviceName) {
    const QString file = ServiceUnitFile(serviceName);
    if (file.isEmpty())
        return std::nullopt;
    const auto values = serviceValues(file, QLatin1String("User"));
    if (!values)
        return std::nullopt;
    // The last assignment counts; an empty one resets to the default.
    const QString user = values->isEmpty() ? QString() : values->last();
    // Example: "User=a" followed by "User=" gives "root", and so does a unit with no User= line;
    // an unreadable file gives nullopt.
    return user.isEmpty() ? QStringLiteral("root") : user;
}

bool MayRunServiceAs(uid_t caller, const QString& user) {
    // Root may run any service; any other caller only a service whose user resolves to its own
    // uid, and an unknown user gives false.
    if (caller == 0)
        return true;
    const auto uid = uidOf(user);
    return uid && *uid == caller;
}

bool WritePidFile(const QString& serviceName) {
    const QString file = ServicePidFile(serviceName);
    if (file.isEmpty())
        return false;
    const QString dir = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(dir))
        return false;
    // The pid is written to a per-process temporary file that is then renamed over the pid file,
    // so readers see the old or the complete new file; O_NOFOLLOW refuses a symlink at the
    // temporary path.
    const QByteArray tmp = (file + QStringLiteral(".tmp.") + QString::number(getpid())).toLocal8Bit();
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const QByteArray text = QByteArray::number(static_cast<qlonglong>(getpid())) + '\n';
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    const bool closed = ::close(fd) == 0;
    // On any failure the temporary file is removed and the old pid file, if any, is left as it
    // was.
    if (!written || !closed || ::rename(tmp.constData(), file.toLocal8Bit().constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

void RemovePidFile(const QString& serviceName) {
    const QString file = ServicePidFile(serviceName);
    if (file.isEmpty())
        return;
    // The file is removed only if it names this process, so a pid file rewritten by another
    // instance stays.
    if (readPid(file) == getpid())
        QFile::remove(file);
}

bool ProcessAlive(pid_t pid) {
    if (pid <= 0)
        return false;
    // EPERM means the process exists but another user owns it, so it still counts as alive.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // A process that has ended but is not reaped yet still answers kill(0).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    // The state letter follows ") " after the command name; the last ')' is used because the name
    // itself may contain parentheses. An unparsable line counts as alive.
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X';
}

pid_t RunningPidFromPidFile(const QString& serviceName, const QString& executableBaseName) {
    const QString file = ServicePidFile(serviceName);
    if (file.isEmpty() || executableBaseName.isEmpty())
        return 0;
    const pid_t pid = readPid(file);
    if (pid == 0 || !ProcessAlive(pid))
        return 0;
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The exe link may be unreadable for another user's process, and the kernel appends "
    // (deleted)" when the file was removed or replaced, so the suffix is stripped before
    // comparing.
    if (!exe.isEmpty()) {
        exe.remove(QStringLiteral(" (deleted)"));
        if (QFileInfo(exe).fileName() == executableBaseName)
            return pid;
    }
    // The process name: readable for every process; the kernel sets it to the
    // executed file's name (a script's own name), cut to 15 characters.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromLocal8Bit(comm.read(64)).trimmed();
        // Compared with the first 15 characters because comm is truncated to that length.
        if (!name.isEmpty() && name == executableBaseName.left(15))
            return pid;
    }
    return 0;
}

QString LauncherSocketPath(const QString& applicationName) {
    // The name becomes one path component and nothing else.
    if (applicationName.isEmpty() || applicationName.contains(QLatin1Char('/')) ||
        applicationName.contains(QChar(0)) || applicationName == QLatin1String(".") ||
        applicationName == QLatin1String(".."))
        return QString();
    // The result is a fixed socket path inside a per-application folder under /run, mapped through
    // SystemPath.
    return SystemPath(QStringLiteral("/run/openvpn-") + applicationName + QStringLiteral("/service"));
}

} // namespace platform
