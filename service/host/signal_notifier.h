#pragma once
// Turns SIGTERM/SIGINT into a Qt signal on the thread that owns the notifier:
// the handler only writes the signal number into a pipe (async-signal-safe);
// a QSocketNotifier on the pipe's read end emits received() from the event loop.
// One instance per process.

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

class TSignalNotifier : public QObject {
    Q_OBJECT
public:
    explicit TSignalNotifier(std::initializer_list<int> sigs, QObject* parent = nullptr);
    ~TSignalNotifier() override;
    bool IsValid() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private slots:
    void onReadable();

private:
    QSocketNotifier* notifier_ = nullptr;
};
