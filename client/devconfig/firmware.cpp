/*
 * Parses the device's version text into a three-part number, maps that number and a device type to
 * a configuration class, and builds the shell command that activates an uploaded file.
 * ActivationCommand passes the base file name through ShellWord before placing it in the command.
 */
#include "client/devconfig/firmware.h"

#include <QFileInfo>

namespace devconfig {

namespace {
// Any text that is not an integer counts as 0.
int NumberOrZero(const QString& s) {
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 0;
}
} // namespace

// For example, "Version 3.2.1 --" takes "3.2.1", with the blank before "--" dropped, and gives
// 3*100 + 2*10 + 1 = 321. Missing parts stay 0, so "Version 4 --" gives 400.
TFirmwareVersion decodeFirmwareVersion(const QString& in) {
    TFirmwareVersion v;
    const qsizetype start = in.indexOf(QLatin1String("Version "));
    if (start < 0)
        return v;
    const qsizetype from = start + 8;
    const qsizetype end = in.indexOf(QLatin1String("--"), from);
    if (end < 0)
        return v;
    // The device writes a blank before "--": drop the one character before it.
    const QString text = in.mid(from, std::max<qsizetype>(0, end - from - 1));
    const qsizetype dot1 = text.indexOf(QLatin1Char('.'));
    const qsizetype dot2 = dot1 < 0 ? -1 : text.indexOf(QLatin1Char('.'), dot1 + 1);
    if (dot1 < 0) {
        v.part1 = NumberOrZero(text);
    } else {
        v.part1 = NumberOrZero(text.left(dot1));
        if (dot2 < 0) {
            v.part2 = NumberOrZero(text.mid(dot1 + 1));
        } else {
            v.part2 = NumberOrZero(text.mid(dot1 + 1, dot2 - dot1 - 1));
            v.part3 = NumberOrZero(text.mid(dot2 + 1));
        }
    }
    v.number = v.part1 * 100 + v.part2 * 10 + v.part3;
    return v;
}

// The rules are checked in order, so a type containing "TQX7" gets the first rule whatever else it
// contains. For an unlisted type, 321 gives class 1 and 320 gives 0.
int getvalidFirmwareVersion(int infw, const QString& indevice) {
    if (indevice.contains(QLatin1String("TQX7")))
        return infw > 110 ? 2 : 0;
    if (indevice.contains(QLatin1String("TQX52")) || indevice.contains(QLatin1String("410-221")) ||
        indevice.contains(QLatin1String("410-222")))
        return infw > 106 ? 3 : 0;
    return infw > 320 ? 1 : 0;
}

namespace {
// An empty name counts as not plain and becomes ''. Each quote inside is closed, escaped and
// reopened, so it's becomes 'it'\''s'.
QString ShellWord(const QString& name) {
    bool plain = !name.isEmpty();
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '_' || u == '+' || u == '-';
        plain = plain && ok;
    }
    if (plain)
        return name;
    QString quoted = name;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
} // namespace

// configType 1 selects the manager script; every other value, including 0, selects the init-script
// copy. Both expect the file under /var/tmp/.
QString ActivationCommand(int configType, const QString& fileName) {
    const QString name = ShellWord(QFileInfo(fileName).fileName());
    if (configType == 1)
        return QStringLiteral("/bin/config_man.sh /var/tmp/") + name;
    return QStringLiteral("/etc/rc.d/init.d/cfg cp_cfg /var/tmp/") + name;
}

} // namespace devconfig
