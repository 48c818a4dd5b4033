#pragma once
// Reading the service's replies on the client side.

#include <QString>

namespace ovpn {

// Result of "l2ovl3_start": 1 when the reply holds no "FAIL,"; otherwise the
// text after the first "FAIL," with everything but digits, '+', '-' and '.'
// removed, read as an integer, or -255 when that is not one.
int L2ovL3StartResult(const QString& reply);

// A command line for the service or the console must be one line: no CR, LF or
// NUL (a value from the portal could otherwise add a command).
bool IsSingleLineCommand(const QString& cmd);

} // namespace ovpn
