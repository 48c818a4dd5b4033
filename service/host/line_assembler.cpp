/*
 * Feed moves bytes one by one into buffer_, applying backspace and tab edits, and stops at the
 * first LF that follows a buffered CR, moving the finished line into line_ for TakeLine. The limit
 * is checked after every appended byte through PendingSize. Once it is exceeded, failed_ stays set
 * for the object's lifetime. The UTF-8 helpers let backspace and tab work in characters rather
 * than bytes.
 */
#include "service/host/line_assembler.h"

namespace {

constexpr char kBackspace = '\x08';
constexpr char kTab = '\t';
constexpr qsizetype kTabWidth = 8;

bool isContinuation(unsigned char c) {
    // Bytes of the form 10xxxxxx never start a character.
    return (c & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence a lead byte announces; 0 for a byte that cannot lead.
int sequenceLength(unsigned char c) {
    if (c < 0x80)
        return 1;
    // 0xC0, 0xC1 and bytes above 0xF4 cannot lead a valid sequence and fall through to 0.
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

} // namespace

// A zero or negative limit falls back to 2048.
TLineAssembler::TLineAssembler(qsizetype lineLimit) : limit_(lineLimit > 0 ? lineLimit : kDefaultLineLimit) {}

qsizetype TLineAssembler::PendingSize() const {
    // A trailing CR may be the first half of a line end, so it is not counted: a line can hold
    // limit bytes plus one CR that waits for its LF.
    if (!buffer_.isEmpty() && buffer_.back() == '\r')
        return buffer_.size() - 1;
    return buffer_.size();
}

// Counts every byte that is not a continuation byte, so each invalid byte counts as one character.
qsizetype TLineAssembler::characterCount() const {
    qsizetype n = 0;
    for (const char c : buffer_)
        if (!isContinuation(static_cast<unsigned char>(c)))
            ++n;
    return n;
}

void TLineAssembler::removeLastCharacter() {
    if (buffer_.isEmpty())
        return;
    // Walk back over at most three continuation bytes to a lead byte whose
    // sequence ends exactly here; otherwise the last byte alone goes.
    const qsizetype size = buffer_.size();
    qsizetype start = size - 1;
    // Example: for a buffer ending in E2 82 AC the walk stops at E2, whose length 3 ends exactly
    // at size, so all three bytes go; with only E2 82 the lengths differ and just 82 is removed.
    while (start > 0 && size - start < 4 && isContinuation(static_cast<unsigned char>(buffer_[start])))
        --start;
    const int len = sequenceLength(static_cast<unsigned char>(buffer_[start]));
    if (len > 1 && start + len == size)
        buffer_.truncate(start);
    else
        buffer_.chop(1);
}

TLineAssembler::Event TLineAssembler::Feed(QByteArrayView data, qsizetype& consumed) {
    consumed = 0;
    if (failed_) {
        consumed = data.size();
        return Event::LineLimitExceeded;
    }
    while (consumed < data.size()) {
        const char c = data[consumed++];
        // LF ends a line only when it directly follows a CR in the edited buffer; a lone LF stays
        // part of the line.
        if (c == '\n' && !buffer_.isEmpty() && buffer_.back() == '\r') {
            qsizetype end = buffer_.size();
            // All trailing CR and LF are stripped: "ab\n\r" followed by LF gives "ab".
            while (end > 0 && (buffer_[end - 1] == '\r' || buffer_[end - 1] == '\n'))
                --end;
            line_ = buffer_.left(end);
            buffer_.clear();
            return Event::Line;
        }
        if (c == kBackspace) {
            removeLastCharacter();
            continue;
        }
        if (c == kTab) {
            const qsizetype col = characterCount();
            // The column is counted in characters of the edited buffer: at column 3 five blanks
            // are added, at column 8 eight.
            buffer_.append(kTabWidth - col % kTabWidth, ' ');
        } else {
            buffer_.append(c);
        }
        if (PendingSize() > limit_) {
            buffer_.clear();
            // squeeze releases the discarded buffer's memory, because a failed assembler keeps
            // living until its connection closes.
            buffer_.squeeze();
            failed_ = true;
            consumed = data.size();
            return Event::LineLimitExceeded;
        }
    }
    return Event::NeedMore;
}

QByteArray TLineAssembler::TakeLine() {
    QByteArray out;
    // The swap leaves line_ empty, so a second call returns an empty array.
    out.swap(line_);
    return out;
}
