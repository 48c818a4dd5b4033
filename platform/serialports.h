#pragma once
// The system's serial port names: the COM<n> entries of the virtual COM folder,
// in name order (real serial devices have no COM numbers on Linux).

#include <QStringList>

namespace platform {

QStringList SerialPortNames(const QString& vcomFolder);

} // namespace platform
