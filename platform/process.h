#pragma once
// Starting a program in the background, detached from the caller: its own
// session, standard input and output on /dev/null, no inherited descriptors, not
// a child of the caller (it is never left as the caller's zombie).

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace platform {

// Runs argv[0] (an absolute path) with the arguments argv[1..] and the caller's
// environment. Returns the new process's ID, or 0 when it could not be started
// (missing program, no permission); error then says why.
pid_t SpawnDetached(const QStringList& argv, QString* error = nullptr);

} // namespace platform
