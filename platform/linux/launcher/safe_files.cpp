/*
 * Opens and reads files for the launcher under two constraints. The path must lie below a given
 * base and is walked one component at a time without following links. While a TActAsUser object
 * lives, the process uses a requester's file-system identity, so every open made in that time uses
 * it. IsPathBelow checks the text of the path, OpenBelow walks it with openat, and ReadFileBelow
 * adds the regular-file and size checks.
 */
#include "platform/linux/launcher/safe_files.h"

#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

namespace {

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QString errnoText(int e) {
    return qt_error_string(e);
}

// Falls back to just the primary group when the user is unknown. When the 64-entry list is too
// small, getgrouplist fails and sets count to the number needed, so the list is grown once and the
// call retried. The result includes gid itself.
std::vector<gid_t> groupsOf(uid_t uid, gid_t gid) {
    std::vector<gid_t> groups{gid};
    struct passwd pwbuf {};
    struct passwd* pw = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pwbuf, buf.data(), buf.size(), &pw) != 0 || !pw)
        return groups;
    int count = 64;
    std::vector<gid_t> list(static_cast<size_t>(count));
    if (getgrouplist(pw->pw_name, gid, list.data(), &count) < 0) {
        list.resize(static_cast<size_t>(count));
        if (getgrouplist(pw->pw_name, gid, list.data(), &count) < 0)
            return groups;
    }
    list.resize(static_cast<size_t>(count));
    return list;
}

} // namespace

TActAsUser::TActAsUser(uid_t uid, gid_t gid) {
    // switched_ stays false, so the destructor changes nothing.
    if (uid == 0 || uid == ::geteuid()) {
        ok_ = true; // root asks, or the launcher runs as the requester: nothing to change
        return;
    }
    // The current supplementary groups are saved for the destructor; if that fails, the saved list
    // is empty.
    const int n = getgroups(0, nullptr);
    if (n >= 0) {
        savedGroups_.resize(static_cast<size_t>(n));
        if (getgroups(n, savedGroups_.data()) < 0)
            savedGroups_.clear();
    }
    const std::vector<gid_t> groups = groupsOf(uid, gid);
    // Set before the first change, so the destructor restores even when a later step fails.
    switched_ = true;
    // ok_ stays false when setgroups fails, and the destructor still puts back the saved groups.
    if (setgroups(groups.size(), groups.data()) != 0)
        return;
    setfsgid(gid);
    setfsuid(uid);
    // setfsuid/setfsgid report the previous value; read the current one back.
    ok_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
          static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

TActAsUser::~TActAsUser() {
    if (!switched_)
        return;
    // Resets fsuid and fsgid to 0, then puts back the supplementary groups saved in the
    // constructor.
    setfsuid(0);
    setfsgid(0);
    setgroups(savedGroups_.size(), savedGroups_.data());
}

QString JoinPath(const QString& folder, const QString& path) {
    // An absolute path ignores the folder, so "/a" and "/etc/x" give "/etc/x".
    if (path.startsWith(QLatin1Char('/')))
        return path;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + path;
    return folder + QLatin1Char('/') + path;
}

bool IsPathBelow(const QString& base, const QString& path, bool allowEqual) {
    if (!base.startsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/')))
        return false;
    // Trailing slashes of base are dropped, except for "/" itself, so "/home/u/" and "/home/u"
    // compare the same.
    QString b = base;
    while (b.size() > 1 && b.endsWith(QLatin1Char('/')))
        b.chop(1);
    // Only the components of path are checked. A trailing or doubled slash gives an empty
    // component, so "/a/", "/a//b" and "/" itself are refused.
    const QStringList comps = path.mid(1).split(QLatin1Char('/'));
    for (const QString& c : comps)
        if (c.isEmpty() || c == QLatin1String(".") || c == QLatin1String(".."))
            return false;
    if (path == b)
        return allowEqual;
    // The separator in the prefix keeps "/ab" from counting as below "/a". Base "/home/u" and path
    // "/home/u/x" give the prefix "/home/u/" and true.
    const QString prefix = b == QLatin1String("/") ? b : b + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

int OpenBelow(const QString& base, const QString& path, int flags, mode_t mode, QString* error) {
    const bool wantDir = (flags & O_DIRECTORY) != 0;
    // The base itself is accepted only for O_DIRECTORY opens.
    if (!IsPathBelow(base, path, wantDir)) {
        setError(error, QStringLiteral("'%1' does not lie below '%2'").arg(path, base));
        return -1;
    }
    QString b = base;
    while (b.size() > 1 && b.endsWith(QLatin1Char('/')))
        b.chop(1);
    // The base is opened by name, so links in the base's own path are followed. O_PATH gives a
    // handle that serves only as the openat anchor.
    int dirfd = ::open(b.toLocal8Bit().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        setError(error, QStringLiteral("cannot open '%1': %2").arg(b, errnoText(errno)));
        return -1;
    }
    // Returns the O_PATH handle of base itself, opened without the caller's flags.
    if (path == b)
        return dirfd;
    const QString rest = path.mid(b == QLatin1String("/") ? 1 : b.size() + 1);
    const QStringList comps = rest.split(QLatin1Char('/'));
    // Every component but the last must be a real directory: O_NOFOLLOW with O_DIRECTORY makes a
    // link or a file fail. Only one folder handle is held at a time, and errno is saved before
    // close can change it.
    for (qsizetype i = 0; i + 1 < comps.size(); ++i) {
        const int next = ::openat(dirfd, comps[i].toLocal8Bit().constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        ::close(dirfd);
        if (next < 0) {
            setError(error, QStringLiteral("cannot open folder '%1' of '%2' (links are not followed): %3")
                                .arg(comps[i], path, errnoText(e)));
            return -1;
        }
        dirfd = next;
    }
    // The last component gets the caller's flags plus O_NOFOLLOW, so a link there fails instead of
    // being followed.
    const int fd =
        ::openat(dirfd, comps.last().toLocal8Bit().constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int e = errno;
    ::close(dirfd);
    if (fd < 0) {
        setError(error,
                 QStringLiteral("cannot open '%1' (links are not followed): %2").arg(path, errnoText(e)));
        return -1;
    }
    return fd;
}

std::optional<QByteArray> ReadFileBelow(const QString& base, const QString& path, qint64 maxBytes,
                                        QString* error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then refuses as not a regular
    // file.
    const int fd = OpenBelow(base, path, O_RDONLY | O_NONBLOCK, 0, error);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("'%1' is not a regular file").arg(path));
        return std::nullopt;
    }
    // The size is checked here and again while reading, because the file can grow after fstat.
    if (st.st_size > maxBytes) {
        ::close(fd);
        setError(error, QStringLiteral("'%1' is larger than %2 bytes").arg(path).arg(maxBytes));
        return std::nullopt;
    }
    QByteArray data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            setError(error, QStringLiteral("cannot read '%1': %2").arg(path, errnoText(e)));
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, n);
        // Each read adds up to 64 KiB, so at most one buffer beyond maxBytes is held before the
        // refusal.
        if (data.size() > maxBytes) {
            ::close(fd);
            setError(error, QStringLiteral("'%1' is larger than %2 bytes").arg(path).arg(maxBytes));
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

} // namespace launcher
