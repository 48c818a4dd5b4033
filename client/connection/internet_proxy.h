#pragma once
// Switching off the desktop's automatic proxy detection at start (when
// OverrideIEProxy is set). On Linux the desktop's proxy settings are the
// GSettings schema org.gnome.system.proxy: a "mode" of "auto" becomes "none".
// Without gsettings or that schema nothing is changed and the reason is logged.

#include <QString>
#include <functional>

struct TInternetProxyResult {
    bool opened = false;  // the settings could be read
    bool changed = false; // "auto" was switched to "none"
    QString detail;       // what happened, for the log
};

// gsettingsProgram: the program to run; empty = "gsettings" from PATH.
TInternetProxyResult SetInternetProxyOffOn(const QString& gsettingsProgram = QString());
