#pragma once
// The launcher's persistent TAP interface: created when missing (like
// "ip tuntap add mode tap name <name>"), given its alias (= the adapter
// description the service looks for), left in place when the launcher stops.

#include <QString>

namespace launcher {

// True when the interface exists as a TAP (or was created as one) and carries
// the alias; a reason otherwise.
bool EnsurePersistentTap(const QString& name, const QString& alias, QString* error);

} // namespace launcher
