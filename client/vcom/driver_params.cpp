/*
 * Reads the device's driver parameter text into tTreiberparam and derives the send delay and the
 * immediate-send flag from it. A single cursor moves through the text: the four header fields are
 * read in order, then markers "A: " and "B: " are each searched from where the previous read
 * stopped, so group B is found only after group A. Missing text yields empty strings and missing
 * or non-numeric values yield the defaults.
 */
#include "client/vcom/driver_params.h"

#include <cmath>
#include <limits>

namespace vcom {
namespace {

// Reads the text up to `end` from pos and moves pos behind `end`; without
// `end` the rest of the text is taken.
QString TakeUntil(const QString& text, qsizetype& pos, const QString& end) {
    const qsizetype at = text.indexOf(end, pos);
    // When the end text is absent, the cursor moves to the end of the text, so every later read
    // gives an empty string.
    if (at < 0) {
        QString rest = text.mid(pos);
        pos = text.size();
        return rest;
    }
    QString part = text.mid(pos, at - pos);
    pos = at + end.size();
    return part;
}

// Skips to behind the first `marker`; false (pos unchanged) when absent.
bool SkipPast(const QString& text, qsizetype& pos, const QString& marker) {
    const qsizetype at = text.indexOf(marker, pos);
    if (at < 0)
        return false;
    pos = at + marker.size();
    return true;
}

std::int32_t Value(const QString& s, std::int32_t fallback) {
    bool ok = false;
    // The text is trimmed and read as decimal. Example: " 12 " gives 12, while "" or "x" gives the
    // fallback.
    const int v = s.trimmed().toInt(&ok, 10);
    return ok ? v : fallback;
}

void ParseGroup(const QString& text, qsizetype& pos, const QString& marker,
                std::array<std::int32_t, 9>& group) {
    static const std::array<std::int32_t, 9> defaults{7, 0, 0, 1, 1, 1, 1, 1, 1};
    if (!SkipPast(text, pos, marker)) {
        group = defaults;
        return;
    }
    static const QString dash = QStringLiteral(" - ");
    static const QString comma = QStringLiteral(",");
    static const QString lf = QStringLiteral("\n");
    for (int i = 0; i < 9; ++i) {
        const QString& end = i < 2 ? dash : (i < 8 ? comma : lf);
        group[static_cast<std::size_t>(i)] =
            Value(TakeUntil(text, pos, end), defaults[static_cast<std::size_t>(i)]);
    }
}

} // namespace

bool ParseDriverParams(const QString& text, tTreiberparam& driver) {
    if (text.isEmpty())
        return false;
    qsizetype pos = 0;
    // Without "Name: " the cursor jumps to the end, so all four strings come out empty and both
    // groups fall back to their defaults.
    if (!SkipPast(text, pos, QStringLiteral("Name: ")))
        pos = text.size();
    driver.Name = TakeUntil(text, pos, QStringLiteral(","));
    driver.ID = TakeUntil(text, pos, QStringLiteral(","));
    driver.Gruppe = TakeUntil(text, pos, QStringLiteral(","));
    driver.Version = TakeUntil(text, pos, QStringLiteral("\n"));
    // The line feed is gone with the version; the character after it goes too.
    if (pos < text.size())
        ++pos;
    ParseGroup(text, pos, QStringLiteral("A: "), driver.Site[0]);
    ParseGroup(text, pos, QStringLiteral("B: "), driver.Site[1]);
    return true;
}

int SendDelayMs(const tTreiberparam& driver, double multiplier) {
    // Example: a4 = 20 with multiplier 1.5 gives 30. A negative or NaN product fails ms > 0 and
    // gives 0, and values above the int range are clamped to its maximum.
    const double ms = std::trunc(static_cast<double>(driver.Site[0][4]) * multiplier);
    if (!(ms > 0.0))
        return 0;
    if (ms > static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(ms);
}

bool SendsImmediately(const tTreiberparam& driver) {
    // The family name may appear anywhere in the ID, not only at its start.
    return driver.ID.contains(QStringLiteral("RE-RIV-ORO"));
}

} // namespace vcom
