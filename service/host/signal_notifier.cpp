/*
 * Self-pipe bridge from POSIX signal handlers to a Qt signal. The handler writes one byte per
 * delivered signal into a process-wide non-blocking pipe, and the notifier drains that pipe on the
 * event loop, emitting received once per byte.
 */
#include "service/host/signal_notifier.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Shared by every instance: created by the first constructor and never closed.
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // The write is non-blocking, so when the pipe is full the byte is not written. errno is
    // restored so the interrupted code sees its own value.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

} // namespace

TSignalNotifier::TSignalNotifier(std::initializer_list<int> sigs, QObject* parent) : QObject(parent) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSignalNotifier::onReadable);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : sigs)
        ::sigaction(s, &sa, nullptr);
}

TSignalNotifier::~TSignalNotifier() = default;

void TSignalNotifier::onReadable() {
    unsigned char buf[64];
    for (;;) {
        // Reads until the non-blocking pipe is empty, so one activation handles several queued
        // signals.
        const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit received(buf[i]);
    }
}
