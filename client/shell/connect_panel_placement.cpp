/*
 * Places the panel per axis: where the work area is inset from the screen edge, the task bar sits
 * there and the panel hugs it; otherwise the panel aligns to the work area's far edge.
 */
#include "client/shell/connect_panel_placement.h"

QPoint ConnectPanelPosition(const QRect& screen, const QRect& workArea, const QSize& panel) {
    const int x = workArea.left() != screen.left() ? workArea.left()
                                                   : workArea.left() + workArea.width() - panel.width();
    const int y =
        workArea.top() != screen.top() ? workArea.top() : workArea.top() + workArea.height() - panel.height();
    return {x, y};
}
