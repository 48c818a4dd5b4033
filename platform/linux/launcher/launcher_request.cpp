/*
 * Turns a decoded start-up message into a TStartPlan: the checked argument list, the rewritten
 * configuration text, the password and an opened log descriptor. ChooseDataFolder runs first and
 * picks either the folder the message names or the requester's default. PlanStart then checks
 * options and password and confines the working folder, configuration file, referenced files and
 * log file to that data folder. It reads and opens them while taking on the requester's uid and
 * gid. Each refusal fills TPlanError with a code and text and returns false.
 */
#include "platform/linux/launcher/launcher_request.h"

#include "platform/linux/launcher/launcher_options.h"
#include "platform/linux/launcher/ovpn_config_check.h"
#include "platform/linux/launcher/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

namespace {

// Fills err and returns false, so each check ends with a single return.
bool refuse(TPlanError& err, quint32 code, const QString& text) {
    err.code = code;
    err.text = text;
    return false;
}

// Drops trailing slashes but keeps the root: "/home/u//" becomes "/home/u", and "/" stays "/".
QString trimmedFolder(QString f) {
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    return f;
}

// One to 255 characters from '!' to '~'. A space or any non-ASCII character refuses it, so "pass
// word" fails.
bool passwordOk(const QString& pw) {
    if (pw.isEmpty() || pw.size() > 255)
        return false;
    for (const QChar c : pw)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    return true;
}

} // namespace

// Example: "/home/u/" gives "/home/u/ovpn/config".
QString ConfigFolderOf(const QString& dataFolder) {
    return trimmedFolder(dataFolder) + QStringLiteral("/ovpn/config");
}

QString ChooseDataFolder(const QString& workingFolder, const TRequester& who, const QString& defaultFolder,
                         QString* note) {
    const QString suffix = QStringLiteral("/ovpn/config");
    const QString work = trimmedFolder(workingFolder);
    // Example: the working folder "/home/u/ovpn/config/" gives the candidate "/home/u". A folder
    // not ending in the suffix gives an empty candidate, which falls back.
    QString candidate = work.endsWith(suffix) ? work.chopped(suffix.size()) : QString();
    // Each refusal returns the default folder, even an empty one, and gives the reason in the
    // note.
    auto fallBack = [&](const QString& why) {
        if (note)
            *note = QStringLiteral("data folder of the start message refused (%1): using '%2'")
                        .arg(why, defaultFolder);
        return defaultFolder;
    };
    if (note)
        note->clear();
    // A candidate equal to the default needs no checks on the file system.
    if (!candidate.isEmpty() && candidate == trimmedFolder(defaultFolder))
        return defaultFolder;
    if (candidate.isEmpty() || !IsPathBelow(QStringLiteral("/"), candidate, false))
        return fallBack(QStringLiteral("'%1' is not an absolute <data folder>/ovpn/config").arg(work));

    // The candidate is opened with the requester's rights, so a folder they cannot reach is
    // refused. It must also belong to their uid, not merely be reachable.
    TActAsUser asUser(who.uid, who.gid);
    if (!asUser.ok())
        return fallBack(QStringLiteral("cannot take on the rights of user %1").arg(who.uid));
    QString why;
    const int fd = OpenBelow(QStringLiteral("/"), candidate, O_PATH | O_DIRECTORY, 0, &why);
    if (fd < 0)
        return fallBack(why);
    struct stat st {};
    const bool statOk = fstat(fd, &st) == 0;
    ::close(fd);
    if (!statOk || !S_ISDIR(st.st_mode))
        return fallBack(QStringLiteral("'%1' is not a folder").arg(candidate));
    if (st.st_uid != who.uid)
        return fallBack(QStringLiteral("'%1' belongs to uid %2, not to uid %3")
                            .arg(candidate, QString::number(st.st_uid), QString::number(who.uid)));
    if (note)
        *note = QStringLiteral("data folder '%1' of the start message").arg(candidate);
    return candidate;
}

bool PlanStart(const ovpn::TStartupMessage& msg, const TRequester& who, const QString& dataFolder,
               const QString& tapName, TStartPlan& plan, TPlanError& err) {
    // The plan is reset so nothing from an earlier call survives into this one.
    plan = TStartPlan{};
    QString why;
    const auto opts = ParseLaunchOptions(msg.options, &why);
    if (!opts)
        return refuse(err, kErrOptionRefused, why);
    if (!passwordOk(msg.stdinText))
        return refuse(err, kErrMalformed,
                      QStringLiteral("the management password must be one line of 1 to 255 "
                                     "printable ASCII characters"));
    // An empty or relative data folder is refused, including an empty fallback from
    // ChooseDataFolder.
    if (dataFolder.isEmpty() || !dataFolder.startsWith(QLatin1Char('/')))
        return refuse(err, kErrNoDataFolder,
                      QStringLiteral("the data folder of user %1 is unknown").arg(who.uid));

    const QString data = trimmedFolder(dataFolder);
    const QString configRoot = ConfigFolderOf(data);
    const QString work = trimmedFolder(msg.workingFolder);
    // The working folder and the configuration file must both lie in <data>/ovpn/config. The
    // configuration path is the --config value joined to the working folder.
    if (!IsPathBelow(configRoot, work, true))
        return refuse(err, kErrPathRefused,
                      QStringLiteral("working folder '%1' is not the OpenVPN configuration folder '%2'")
                          .arg(work, configRoot));
    const QString configPath = JoinPath(work, opts->config);
    if (!IsPathBelow(configRoot, configPath, false))
        return refuse(
            err, kErrPathRefused,
            QStringLiteral("configuration file '%1' does not lie in '%2'").arg(configPath, configRoot));

    // From here on, files are opened with the requester's rights.
    TActAsUser asUser(who.uid, who.gid);
    if (!asUser.ok())
        return refuse(err, kErrPathRefused,
                      QStringLiteral("cannot take on the rights of user %1").arg(who.uid));

    // The working folder must be a real folder of the user's.
    const int wfd = OpenBelow(data, work, O_PATH | O_DIRECTORY, 0, &why);
    if (wfd < 0)
        return refuse(err, kErrPathRefused, why);
    ::close(wfd);

    // The configuration is read once, at most kMaxConfigBytes. The arguments name
    // /dev/fd/kConfigFd rather than this file, and plan.configText holds the checked copy.
    const auto content = ReadFileBelow(data, configPath, kMaxConfigBytes, &why);
    if (!content)
        return refuse(err, kErrPathRefused, why);

    // Files the configuration refers to are resolved against the working folder and must also lie
    // in the configuration folder.
    TReferencedFileReader reader = [&](const QString& ref, QString* e) -> std::optional<QByteArray> {
        const QString p = JoinPath(work, ref);
        if (!IsPathBelow(configRoot, p, false)) {
            if (e)
                *e = QStringLiteral("'%1' does not lie in '%2'").arg(p, configRoot);
            return std::nullopt;
        }
        return ReadFileBelow(data, p, kMaxConfigBytes, e);
    };
    const TConfigCheckResult checked = CheckAndRewriteConfig(*content, reader);
    if (!checked.ok)
        return refuse(err, kErrConfigRefused, configPath + QStringLiteral(": ") + checked.error);
    for (const QString& d : checked.dropped)
        plan.notes.append(QStringLiteral("dropped Windows-only directive '%1'").arg(d));

    if (!opts->logFile.isEmpty()) {
        if (!IsPathBelow(data, opts->logFile, false)) {
            return refuse(err, kErrLogRefused,
                          QStringLiteral("log file '%1' does not lie in '%2'").arg(opts->logFile, data));
        }
        // A set-group-ID, group-writable data folder is the one the VPN users
        // group shares (installed mode "all"): its log is the group's too, 0660
        // whatever the launcher's umask. Elsewhere the log is the user's alone.
        struct stat dataSt {};
        // Example: a data folder of mode 2770 is set-group-ID and group-writable, so its log gets
        // 0660; a folder of mode 0700 gives 0600.
        const bool shared = ::stat(data.toLocal8Bit().constData(), &dataSt) == 0 &&
                            (dataSt.st_mode & S_ISGID) && (dataSt.st_mode & S_IWGRP);
        const mode_t logMode = shared ? 0660 : 0600;
        // O_NONBLOCK keeps the open from hanging on a FIFO; the type check below refuses anything
        // that is not a regular file.
        const int fd =
            OpenBelow(data, opts->logFile, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, logMode, &why);
        if (fd < 0)
            return refuse(err, kErrLogRefused, why);
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return refuse(err, kErrLogRefused,
                          QStringLiteral("log file '%1' is not a regular file").arg(opts->logFile));
        }
        // In a shared folder, an existing log of the requester's is brought to 0660. A file of
        // another user keeps its mode.
        if (shared && st.st_uid == who.uid && (st.st_mode & 07777) != logMode)
            ::fchmod(fd, logMode);
        // Back to blocking writes for OpenVPN.
        ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
        plan.logFd = fd;
    }

    const QString fd = QStringLiteral("/dev/fd/");
    QStringList& a = plan.args;
    // The configuration, log and management password reach OpenVPN as /dev/fd paths to fixed
    // descriptors. The file names from the options are never passed on.
    a << QStringLiteral("--config") << fd + QString::number(kConfigFd);
    a << QStringLiteral("--remote") << opts->remote;
    a << QStringLiteral("--port") << opts->port;
    a << QStringLiteral("--proto") << opts->proto;
    if (opts->useProxy)
        a << QStringLiteral("--http-proxy") << opts->proxyHost << opts->proxyPort << QStringLiteral("auto");
    if (plan.logFd >= 0)
        a << QStringLiteral("--log-append") << fd + QString::number(kLogFd);
    if (!opts->tlsCipher.isEmpty())
        a << QStringLiteral("--tls-cipher") << opts->tlsCipher;
    a << QStringLiteral("--management") << QStringLiteral("127.0.0.1") << opts->managementPort
      << fd + QString::number(kPasswordFd);
    // Always added, whatever the options asked for: script security 0 and the TAP device from the
    // settings.
    a << QStringLiteral("--script-security") << QStringLiteral("0");
    a << QStringLiteral("--dev") << tapName << QStringLiteral("--dev-type") << QStringLiteral("tap");

    plan.configText = checked.text;
    plan.password = msg.stdinText.toLatin1();
    // These notes test the raw option string, not the parsed options.
    if (msg.options.contains(QLatin1String("--ip-win32")))
        plan.notes.append(QStringLiteral("dropped Windows-only option --ip-win32"));
    if (opts->logFile.isEmpty() && msg.options.contains(QLatin1String("--log-append")))
        plan.notes.append(QStringLiteral("no log file: --log-append left out"));
    return true;
}

} // namespace launcher
