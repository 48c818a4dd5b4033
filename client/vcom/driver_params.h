#pragma once
// The device's driver parameter text and the record it fills. The device sends
// lines separated by line feeds, like
//   Name: <name>,<id>,<group>,<version>
//    A: a0 - a1 - a2,a3,a4,a5,a6,a7,a8
//    B: b0 - b1 - b2,b3,b4,b5,b6,b7,b8
// Only a4 (the send delay) and the ID (immediate sending on channel 2) drive
// anything; the other values are kept for display.

#include <QString>
#include <array>
#include <cstdint>

namespace vcom {

struct tTreiberparam {
    std::int32_t Number = 0;
    QString Name;
    QString ID;
    QString Gruppe;
    QString Version;
    // Site[0] is group A, Site[1] group B.
    std::array<std::array<std::int32_t, 9>, 2> Site{};
};

// Fills `driver` from the text; values that are not numbers take the defaults
// 7, 0, 0, 1, 1, 1, 1, 1, 1. An empty text leaves the record as it is and
// gives false.
bool ParseDriverParams(const QString& text, tTreiberparam& driver);

// The send delay in milliseconds: trunc(a4 * multiplier), never negative.
int SendDelayMs(const tTreiberparam& driver, double multiplier);

// Channel 2 sends each read at once for drivers whose ID names this family.
bool SendsImmediately(const tTreiberparam& driver);

} // namespace vcom
