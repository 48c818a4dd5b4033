#pragma once
// The main window's shared time-out: the one-shot timer Timerout (3000 ms unless
// a connect flow changes it) and the flag TimedOut it sets. Waits of the
// reachability test and of the connect flows end on it.

#include <QObject>
#include <QTimer>

class TSharedTimeout : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultInterval = 3000;

    explicit TSharedTimeout(QObject* parent = nullptr);

    // Clears TimedOut and starts the timer with its present interval.
    void Start();
    void Stop();
    void SetInterval(int ms) { Timerout.setInterval(ms); }
    int Interval() const { return Timerout.interval(); }
    bool IsActive() const { return Timerout.isActive(); }
    bool TimedOut() const { return TimedOut_; }
    void ClearTimedOut() { TimedOut_ = false; }

    QTimer Timerout;

private:
    void TimeroutTimer();
    bool TimedOut_ = false;
};
