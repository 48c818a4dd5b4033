/*
 * Turns the desktop's automatic proxy mode off by running gsettings with argument lists: first a
 * get of org.gnome.system.proxy mode, then a set to none, but only when the get read 'auto'. The
 * helper run limits both the start and the finish by a time-out. It reports success only for a
 * normal exit with code 0. The result records whether the read worked, whether the value changed,
 * and a log text for each outcome.
 */
#include "client/connection/internet_proxy.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int kRunTimeoutMs = 5000;
const QString kSchema = QStringLiteral("org.gnome.system.proxy");
const QString kKey = QStringLiteral("mode");

// Runs the program with an argument list (no shell); the standard output, or
// nothing when it failed.
bool run(const QString& program, const QStringList& args, QString& out) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    if (!p.waitForStarted(kRunTimeoutMs))
        return false;
    // Closing the write channel gives the child end of input at once, so a program that reads
    // stdin does not block until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(kRunTimeoutMs)) {
        // After 5 s the child is killed and waited for up to 1 s more. The call then counts as
        // failed even if some output arrived.
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TInternetProxyResult SetInternetProxyOffOn(const QString& gsettingsProgram) {
    TInternetProxyResult r;
    const QString program = gsettingsProgram.isEmpty()
                                ? QStandardPaths::findExecutable(QStringLiteral("gsettings"))
                                : gsettingsProgram;
    if (program.isEmpty()) {
        r.detail = QStringLiteral("gsettings not found, proxy settings unchanged");
        return r;
    }
    QString mode;
    if (!run(program, {QStringLiteral("get"), kSchema, kKey}, mode)) {
        r.detail = QStringLiteral("proxy settings not readable (") + kSchema + QStringLiteral("), unchanged");
        return r;
    }
    r.opened = true;
    // gsettings prints string values in quotes and the output is trimmed, so the comparison
    // includes the single quotes. Values such as 'manual' or 'none' leave the setting alone while
    // opened stays true.
    if (mode != QLatin1String("'auto'")) {
        r.detail = QStringLiteral("proxy mode is ") + mode + QStringLiteral(", unchanged");
        return r;
    }
    QString ignored;
    if (!run(program, {QStringLiteral("set"), kSchema, kKey, QStringLiteral("none")}, ignored)) {
        r.detail = QStringLiteral("proxy mode could not be set to 'none'");
        return r;
    }
    r.changed = true;
    r.detail = QStringLiteral("proxy mode 'auto' switched to 'none'");
    return r;
}
