#pragma once
// One QApplication per test process, set up for Qt WebEngine without a display:
// offscreen platform (unless the caller chose one), no sandbox (tests run as
// root), no GPU, and a HOME of its own so that no user certificate store or
// profile leaks in.

#include <QApplication>
#include <QTemporaryDir>
#include <functional>

QApplication* EnsureGuiApp();
// Waits on the event loop until done() or the time-out; QTest's helper.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000);
