/*
 * Decides whether a uid may start OpenVPN: root always may, and any other uid only when the named
 * group exists and is the user's primary group or one of its supplementary groups. Group and user
 * entries come from reentrant lookups through a buffer that grows on demand. Each refusal carries
 * a reason naming the uid and the group, followed by the rule.
 */
#include "platform/linux/launcher/launcher_access.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace launcher {

namespace {

// getpwuid_r / getgrnam_r with a buffer that grows until the entry fits.
template <typename Entry, typename Lookup> bool lookUp(Entry& entry, std::vector<char>& buf, Lookup lookup) {
    // Starts at 16 KiB and doubles on each ERANGE; once the buffer has reached 4 MiB (1 << 22),
    // ERANGE ends the loop and counts as failure.
    buf.resize(16384);
    for (;;) {
        Entry* result = nullptr;
        const int rc = lookup(&entry, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 22)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A zero rc with a null result means there is no such entry, which is a failure too.
        return rc == 0 && result != nullptr;
    }
}

QString rule(const QString& group) {
    return QStringLiteral("only root and members of the group '%1' may start OpenVPN").arg(group);
}

} // namespace

TAccessDecision MayStartOpenVpn(uid_t uid, const QString& groupName) {
    if (uid == 0)
        return {true, QString()};
    const QByteArray groupBytes = groupName.toLocal8Bit();
    struct group gr {};
    std::vector<char> grBuf;
    // An empty group name is refused before any lookup.
    if (groupName.isEmpty() || !lookUp(gr, grBuf, [&](struct group* e, char* b, size_t n, struct group** r) {
            return getgrnam_r(groupBytes.constData(), e, b, n, r);
        }))
        return {false, QStringLiteral("uid %1 may not start OpenVPN: the group '%2' does not exist; %3")
                           .arg(QString::number(uid), groupName, rule(groupName))};
    const gid_t vpnGid = gr.gr_gid;

    struct passwd pw {};
    std::vector<char> pwBuf;
    if (!lookUp(pw, pwBuf, [&](struct passwd* e, char* b, size_t n, struct passwd** r) {
            return getpwuid_r(uid, e, b, n, r);
        }))
        return {false, QStringLiteral("uid %1 may not start OpenVPN: no such user; %2")
                           .arg(QString::number(uid), rule(groupName))};
    const QString userName = QString::fromLocal8Bit(pw.pw_name);

    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, getgrouplist returns a negative value and stores the needed
    // size in count; the loop resizes to that size and asks again.
    while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        // If count did not grow past the array or exceeds 65536, the list is dropped (count 0), so
        // only the primary gid can grant access.
        if (count <= static_cast<int>(groups.size()) || count > 65536) {
            count = 0;
            break;
        }
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    if (pw.pw_gid == vpnGid || std::find(groups.begin(), groups.end(), vpnGid) != groups.end())
        return {true, QString()};
    return {false, QStringLiteral(
                       "user '%1' (uid %2) is not a member of the group '%3'; %4. Ask an administrator to "
                       "add the user to the group '%3'")
                       .arg(userName, QString::number(uid), groupName, rule(groupName))};
}

} // namespace launcher
