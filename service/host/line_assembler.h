#pragma once
// Assembles the command lines of one client connection from the received bytes.
//
// A line ends with CR LF; a lone CR or LF is part of the line. While a line is
// being received it is edited: a backspace (0x08) removes the preceding
// character (a whole UTF-8 sequence, or one byte where the bytes are not valid
// UTF-8), a tab (0x09) becomes blanks up to the next multiple of 8 characters.
// A completed line has all its trailing CR and LF characters removed.
//
// A line whose content grows past the limit (2048 bytes) without a line end is
// a violation: the buffered bytes are discarded and the connection must be
// closed without a reply. Pure bytes in, lines out; no sockets inside.

#include <QByteArray>
#include <QByteArrayView>

class TLineAssembler {
public:
    static constexpr qsizetype kDefaultLineLimit = 2048;

    enum class Event {
        NeedMore,          // every byte consumed, no complete line
        Line,              // a complete line is ready: TakeLine()
        LineLimitExceeded, // buffered bytes discarded; close the connection
    };

    explicit TLineAssembler(qsizetype lineLimit = kDefaultLineLimit);

    // Consumes bytes of data up to and including the first line end (or all of
    // them) and says why it stopped; consumed tells how many bytes were taken.
    // After LineLimitExceeded every further call reports it again.
    Event Feed(QByteArrayView data, qsizetype& consumed);

    // The completed line, without line end; clears it.
    QByteArray TakeLine();

    // Bytes of the line being received (edited, without a pending CR).
    qsizetype PendingSize() const;
    qsizetype LineLimit() const { return limit_; }

private:
    void removeLastCharacter();
    qsizetype characterCount() const;

    qsizetype limit_;
    QByteArray buffer_;
    QByteArray line_;
    bool failed_ = false;
};
