#pragma once
// Text from a client as it goes into the service log: control characters
// (below 0x20 and 0x7F) are written as \xHH, so a client cannot start lines of
// its own in the log. Everything else stays as it is.

#include <QString>

namespace logtext {

QString Escape(const QString& text);

} // namespace logtext
