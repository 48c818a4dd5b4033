#pragma once
// The argument handling of the three bridge commands:
//   l2ovl3_start <kind>,<partner ip>,<partner port>,<router ip>[,<filter type>[,<filter text>[,<logging>]]]
//   l2ovl3_stop
//   l2ovl3_getmacs

#include "service/host/bridge_port.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace l2cmd {

// Result codes of the start command besides the bridge's own.
inline constexpr int kStarted = 101;
inline constexpr int kNotTap = 0;
inline constexpr int kNotEnoughParameters = -255;
inline constexpr int kCaptureLibraryMissing = -251;
// The bridge has not been initialised yet (first second after the start).
inline constexpr int kNotInitialized = -250;

inline constexpr char kNotLoaded[] = "not loaded!!";

// The comma-text reading of a string list: items separated by commas, an item
// may be enclosed in double quotes (a doubled quote inside stands for one);
// outside quotes blanks and control characters separate items too, and a
// comma at the very end adds an empty item.
QStringList SplitCommaText(const QString& text);

// The start command's fields: every "," becomes "\",\"" and the whole text is
// enclosed in double quotes before it is read as comma text, so blanks inside
// a field stay part of it.
QStringList StartFields(const QString& arguments);

using LogFn = std::function<void(const QString&)>;

// Parses and starts; returns the result code (101 = started). Logs why a start
// failed, or the parameters and the result.
int StartL2ovL3(const QString& arguments, TL2Bridge& bridge, const LogFn& log);

} // namespace l2cmd
