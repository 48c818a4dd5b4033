#pragma once
// What the configuration fuzz targets share: the failure check and the
// single-line form in which a value comes back after a save.
#include <QString>
#include <cstdlib>

namespace configfuzz {

inline void check(bool ok) {
    if (!ok)
        std::abort();
}

// A value read with a line break in it is written with a blank instead.
inline QString oneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

} // namespace configfuzz
