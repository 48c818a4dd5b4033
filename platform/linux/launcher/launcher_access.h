#pragma once
// Who may have the launcher start OpenVPN. OpenVPN runs as root and its
// configuration may change every user's routing (route, redirect-gateway,
// pull from a server of the requester's choice), so the socket being open to
// every local user is not enough: only root and the members of the VPN users
// group may start it. Membership is looked up for the uid the kernel reports
// for the connection (SO_PEERCRED): the password database gives the user's
// name and primary group, getgrouplist() the groups of the group database.
// The peer's current process groups are not asked: they are its own claim.

#include <QString>
#include <sys/types.h>

namespace launcher {

// The VPN users group the package creates.
inline constexpr char kVpnUsersGroup[] = "dravik";

struct TAccessDecision {
    bool allowed = false;
    QString reason; // why not, naming the rule and the group; empty when allowed
};

// Reads the password and group databases on every call, so a user added to the
// group may start OpenVPN without the launcher being restarted.
TAccessDecision MayStartOpenVpn(uid_t uid, const QString& groupName);

} // namespace launcher
