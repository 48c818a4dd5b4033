#pragma once
// Where the connect panel goes each time it is shown: beside the task bar.
// Horizontally at the work area's left edge when the work area does not start
// at the screen's left edge (task bar on the left), otherwise flush with the
// work area's right edge; vertically just below a task bar at the top,
// otherwise flush with the work area's bottom edge.

#include <QPoint>
#include <QRect>
#include <QSize>

QPoint ConnectPanelPosition(const QRect& screen, const QRect& workArea, const QSize& panel);
