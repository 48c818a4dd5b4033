/*
 * Blocks the caller until a condition holds or a time limit passes, keeping the Qt event loop
 * running meanwhile. WaitUntil re-checks the condition from three sources: the dispatcher's
 * about-to-block signal, a 20 ms repeating timer and a one-shot deadline timer. Delay builds a
 * fixed-length wait on WaitUntil, and Pause sleeps without processing events.
 */
#include "client/config/U_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kPollMs = 20;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    if (timeoutMs <= 0)
        return false;
    QElapsedTimer clock;
    clock.start();

    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!QCoreApplication::instance() || !dispatcher) {
        // No event loop to run: nothing to process, only time to pass.
        while (!done() && clock.elapsed() < timeoutMs)
            QThread::msleep(
                static_cast<unsigned long>(std::min<qint64>(kPollMs, timeoutMs - clock.elapsed())));
        return done();
    }

    QEventLoop loop;
    bool finished = false;
    auto check = [&] {
        // Signals queued before quit() can still arrive; the flag stops check from asking done()
        // again or quitting twice.
        if (finished)
            return;
        if (done() || clock.elapsed() >= timeoutMs) {
            finished = true;
            loop.quit();
        }
    };
    // Asked each time the loop is about to sleep, i.e. after every batch of
    // events: a condition set by an event is seen at once.
    const QMetaObject::Connection idle =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, check);
    deadline.start(timeoutMs);

    check();
    if (!finished)
        loop.exec();
    // The dispatcher outlives this call, so its connection is removed; the timer connections go
    // with the local timers.
    QObject::disconnect(idle);
    return done();
}

void Delay(int ms) {
    QElapsedTimer clock;
    clock.start();
    const auto passed = [&] { return clock.elapsed() > ms; };
    while (!passed())
        WaitUntil(passed, static_cast<int>(std::max<qint64>(1, ms + 1 - clock.elapsed())));
}

void Pause(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}
