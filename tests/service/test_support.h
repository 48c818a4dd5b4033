#pragma once
// Helpers shared by the service tests: one QCoreApplication per test program,
// the one wait helper (event loop with a predicate and a time-out), and the
// lines of a log file.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace svctest {

inline QCoreApplication* EnsureApp() {
    static int argc = 1;
    static char name[] = "service_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

// Runs the event loop until pred() holds or the time is up; returns pred().
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The text after the "date time: " prefix of a service log line.
inline QString Body(const QString& line) {
    const qsizetype p = line.indexOf(QStringLiteral(": "));
    return p < 0 ? QString() : line.mid(p + 2);
}

} // namespace svctest
