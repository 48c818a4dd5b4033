/*
 * Keeps two bounded, newest-first debug lists. Configure trims existing lists when the limit
 * shrinks, and AddDebug drops the oldest line past maxLines_, bumping generation_ only while
 * enabled.
 */
#include "client/vcom/vcom_debug.h"

namespace vcom {

void TDebugLists::Configure(bool enabled, int maxLines) {
    enabled_ = enabled;
    maxLines_ = maxLines < 1 ? 1 : maxLines;
    for (auto& l : lists_)
        while (static_cast<int>(l.size()) > maxLines_)
            l.pop_back();
}

void TDebugLists::AddDebug(int list, const QString& text, const QTime& now) {
    if (!enabled_)
        return;
    auto& l = lists_[Index(list)];
    l.push_front({now.toString(QStringLiteral("hh:mm:ss,zzz")), text});
    if (static_cast<int>(l.size()) > maxLines_)
        l.pop_back();
    ++generation_;
}

} // namespace vcom
