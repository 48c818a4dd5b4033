#pragma once
// The firmware check of a configuration transfer and the activation command.

#include <QString>

namespace devconfig {

struct TFirmwareVersion {
    int number = 0; // part1 * 100 + part2 * 10 + part3
    int part1 = 0;
    int part2 = 0;
    int part3 = 0;
};

// Reads "... Version 3.2.1 --" (the device's answer to "cat /etc/version").
// A text without "Version " followed by "--" gives 0.
TFirmwareVersion decodeFirmwareVersion(const QString& in);

// The configuration class of a device type at a firmware version number; 0
// means the firmware is too old. Types containing "TQX7" need more than 110
// (class 2), "TQX52", "410-221" or "410-222" more than 106 (class 3), all
// others more than 320 (class 1).
int getvalidFirmwareVersion(int infw, const QString& indevice);

// The shell command that activates an uploaded file on the device: the
// configuration-manager script for class 1, the init-script copy otherwise. Only
// the file's base name is used; a name with characters outside letters, digits
// and "._+-" is single-quoted for the device's shell.
QString ActivationCommand(int configType, const QString& fileName);

} // namespace devconfig
