#pragma once
// The client's one way to wait. Its logic runs on the main thread; a wait keeps
// the event loop running (timers, sockets, window and browser events are
// processed inside it), so everything that waits for something goes through
// WaitUntil. Pause is for the few fixed pauses that must not process events
// (those between OpenVPN console commands).

#include <functional>

// Runs a local event loop until done() is true or timeoutMs have passed, and
// returns done(). done() is asked before each time the loop goes idle and at
// least every 20 ms, so a condition that no event announces (a file, another
// process) is seen too. A timeout <= 0 only asks once. Without a
// QCoreApplication the wait sleeps in short steps instead.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// Waits while processing events; returns once more than ms milliseconds have
// passed (measured with a monotonic clock).
void Delay(int ms);

// Blocks the calling thread for ms milliseconds without processing events.
void Pause(int ms);
