/*
 * The timer is set to repeat, but its slot stops it on the first expiry, so each Start yields at
 * most one TimedOut. Stop leaves the flag as it is, so callers can read it after stopping.
 */
#include "client/connection/shared_timeout.h"

TSharedTimeout::TSharedTimeout(QObject* parent) : QObject(parent) {
    Timerout.setInterval(kDefaultInterval);
    Timerout.setSingleShot(false);
    connect(&Timerout, &QTimer::timeout, this, &TSharedTimeout::TimeroutTimer);
}

void TSharedTimeout::Start() {
    TimedOut_ = false;
    Timerout.start();
}

void TSharedTimeout::Stop() {
    Timerout.stop();
}

void TSharedTimeout::TimeroutTimer() {
    Timerout.stop();
    TimedOut_ = true;
}
