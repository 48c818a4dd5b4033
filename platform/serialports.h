#pragma once
// The system's serial port names: the COM<n> entries of the virtual COM folder,
// in the order of their numbers (real serial devices have no COM numbers on
// Linux). A stale link (its pseudo-terminal is gone) is not a port; a missing
// folder gives an empty list.

#include <QStringList>

namespace platform {

QStringList SerialPortNames(const QString& vcomFolder);

} // namespace platform
