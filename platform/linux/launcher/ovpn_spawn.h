#pragma once
// Starting OpenVPN from a checked plan: fork and exec, no shell. The child gets
// /dev/null as stdin, stdout and stderr, "/" as working folder, its own session,
// a minimal environment (PATH only), and exactly these descriptors besides:
//   3  a memory file with the checked configuration copy
//   4  a pipe holding the management password and a line feed
//   5  the log file, when there is one
// Everything else is closed at exec. Exec failures are reported back through a
// close-on-exec pipe, so the caller knows whether OpenVPN really started.

#include "platform/linux/launcher/launcher_request.h"

#include <QString>
#include <sys/types.h>

namespace launcher {

// The process ID, or -1 with a reason.
pid_t SpawnOpenVpn(const QString& program, const TStartPlan& plan, QString* error);

} // namespace launcher
