#pragma once
// Text that reaches the launcher's log from a request (working folder, option
// tokens, configuration directives, reasons that quote them) must not be able
// to start log lines of its own or drive the terminal the log is read on:
// control characters (below 0x20, 0x7F and the C1 range 0x80-0x9F, which holds
// NEL and CSI) are written as \xHH. Everything else stays as it is.

#include <QString>

namespace launcher {

QString EscapeLogText(const QString& text);

} // namespace launcher
