#pragma once
// The debug lists of the two channels: newest line first, each with the time
// "hh:mm:ss,zzz", at most ApplDebugMaxLines lines, kept only while ApplDebug
// is on.

#include <QString>
#include <QTime>
#include <deque>

namespace vcom {

struct TDebugLine {
    QString time;
    QString text;
};

class TDebugLists {
public:
    void Configure(bool enabled, int maxLines);
    // List 0 and 1 are channel 1's, every other value channel 2's.
    void AddDebug(int list, const QString& text, const QTime& now = QTime::currentTime());
    void Clear(int channel) { lists_[Index(channel)].clear(); }
    const std::deque<TDebugLine>& Lines(int channel) const { return lists_[Index(channel)]; }
    bool Enabled() const { return enabled_; }
    // Counts lines added, so a view knows when to refresh.
    quint64 Generation() const { return generation_; }

private:
    static std::size_t Index(int list) { return list <= 1 ? 0 : 1; }
    bool enabled_ = false;
    int maxLines_ = 10000;
    std::deque<TDebugLine> lists_[2];
    quint64 generation_ = 0;
};

} // namespace vcom
