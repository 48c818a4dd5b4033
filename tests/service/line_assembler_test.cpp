/*
 * Tests TLineAssembler, which turns byte chunks from a connection into lines ended by CR LF. It
 * applies backspace and tab editing as bytes arrive, and it stops taking input for good once a
 * line grows past kDefaultLineLimit. The feed helper acts as a caller would: it hands each chunk
 * to Feed, moves on by the consumed count, takes the line with TakeLine on each Line event, and
 * leaves the chunk on any other event.
 */
#include "service/host/line_assembler.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

struct Fed {
    QList<QByteArray> lines;
    bool limitExceeded = false;
};

// Feeds the chunks one after another and collects every event.
Fed feed(TLineAssembler& a, const QList<QByteArray>& chunks) {
    Fed out;
    for (const QByteArray& chunk : chunks) {
        qsizetype pos = 0;
        // Any event other than Line breaks out of the loop, which also keeps an empty chunk from
        // looping forever.
        while (pos < chunk.size() || chunk.isEmpty()) {
            qsizetype consumed = 0;
            // Feed sees only the bytes not yet consumed. After a Line it has stopped just past
            // that line end, as LineFeedTest shows with 6 for "exit\r\n", so the rest of the chunk
            // is fed again.
            const auto ev = a.Feed(QByteArrayView(chunk).sliced(pos), consumed);
            pos += consumed;
            if (ev == TLineAssembler::Event::Line)
                out.lines << a.TakeLine();
            else if (ev == TLineAssembler::Event::LineLimitExceeded)
                out.limitExceeded = true;
            if (ev != TLineAssembler::Event::Line)
                break;
        }
    }
    return out;
}

struct LineCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> lines;
};

const QByteArray kE9 = QByteArray("\xC3\xA9"); // é in UTF-8

// A line ends only at CR LF. A lone CR or LF stays in the line, but CR and LF bytes just before
// the end are stripped, so "abc\n\r\r\n" gives "abc". Backspace removes one whole UTF-8 sequence
// when the bytes form one, otherwise a single byte. A tab pads with blanks to the next column that
// is a multiple of 8, counting characters rather than bytes: é followed by a tab gives seven
// blanks.
const LineCase kLineTestCases[] = {
    LineCase{"plain", {"help\r\n"}, {"help"}},
    LineCase{"two_in_one_chunk", {"help\r\nwho\r\n"}, {"help", "who"}},
    LineCase{"split_across_chunks", {"he", "lp\r", "\n"}, {"help"}},
    LineCase{"empty_line", {"\r\n"}, {""}},
    LineCase{"lone_lf_is_content", {"a\nb\r\n"}, {"a\nb"}},
    LineCase{"lone_cr_is_content", {"a\rb\r\n"}, {"a\rb"}},
    LineCase{"trailing_cr_and_lf_removed", {"abc\n\r\r\n"}, {"abc"}},
    LineCase{"no_line_end_no_line", {"help"}, {}},
    LineCase{"backspace_removes_previous", {"hellp\b\bp\r\n"}, {"help"}},
    LineCase{"backspace_on_empty_line", {"\b\bwho\r\n"}, {"who"}},
    LineCase{"backspace_removes_utf8_sequence", {"a" + kE9 + "\b\r\n"}, {"a"}},
    LineCase{"backspace_removes_one_invalid_byte", {"a\xFF\xFE\b\r\n"}, {"a\xFF"}},
    LineCase{"backspace_after_lone_lead_byte", {"a\xC3\b\r\n"}, {"a"}},
    LineCase{"backspace_after_stray_continuations", {"a\x80\x80\b\r\n"}, {"a\x80"}},
    LineCase{"tab_at_start", {"\tx\r\n"}, {"        x"}},
    LineCase{"tab_to_next_multiple_of_8", {"abc\tx\r\n"}, {"abc     x"}},
    LineCase{"tab_at_multiple_of_8", {"12345678\tx\r\n"}, {"12345678        x"}},
    LineCase{"tab_counts_characters_not_bytes", {kE9 + "\tx\r\n"}, {kE9 + "       x"}},
    LineCase{"backspace_removes_expanded_blank", {"ab\t\b|\r\n"}, {"ab     |"}},
    LineCase{"nul_bytes_are_content", {QByteArray("a\0b\r\n", 5)}, {QByteArray("a\0b", 3)}}};

TEST(LineTest, AssemblesAndEdits) {
    for (const LineCase& c : kLineTestCases) {
        SCOPED_TRACE(c.name);
        TLineAssembler a;
        const Fed got = feed(a, c.chunks);
        EXPECT_FALSE(got.limitExceeded);
        EXPECT_EQ(got.lines, c.lines);
    }
}

// Content of exactly kDefaultLineLimit bytes is still a line, even with CR and LF arriving in
// separate chunks.
TEST(LineLimitTest, LineOfExactlyTheLimitIsAccepted) {
    TLineAssembler a;
    const QByteArray body(TLineAssembler::kDefaultLineLimit, 'x');
    const Fed got = feed(a, {body, "\r", "\n"});
    EXPECT_FALSE(got.limitExceeded);
    ASSERT_EQ(got.lines.size(), 1);
    EXPECT_EQ(got.lines[0], body);
}

// Once over the limit, the assembler drops its pending bytes and reports LineLimitExceeded on
// every later Feed, even for a complete line.
TEST(LineLimitTest, OneByteMoreClosesAndStaysFailed) {
    TLineAssembler a;
    const Fed got = feed(a, {QByteArray(TLineAssembler::kDefaultLineLimit + 1, 'x')});
    EXPECT_TRUE(got.limitExceeded);
    EXPECT_TRUE(got.lines.isEmpty());
    EXPECT_EQ(a.PendingSize(), 0);
    // Nothing is read from the connection any more, not even a complete line.
    const Fed after = feed(a, {"help\r\n"});
    EXPECT_TRUE(after.limitExceeded);
    EXPECT_TRUE(after.lines.isEmpty());
}

TEST(LineLimitTest, ThreeThousandBytesWithoutLineEnd) {
    TLineAssembler a;
    // The first line is still delivered before the 3000 bytes with no line end push past the
    // limit.
    const Fed got = feed(a, {"version\r\n" + QByteArray(3000, 'a')});
    EXPECT_EQ(got.lines, QList<QByteArray>{"version"});
    EXPECT_TRUE(got.limitExceeded);
}

TEST(LineLimitTest, TabExpansionCountsTowardsTheLimit) {
    TLineAssembler a;
    // 256 tabs are 2048 blanks; one more character is past the limit.
    const Fed ok = feed(a, {QByteArray(256, '\t') + "\r\n"});
    EXPECT_FALSE(ok.limitExceeded);
    const Fed over = feed(a, {QByteArray(256, '\t') + "x"});
    EXPECT_TRUE(over.limitExceeded);
}

// Each "x\b" pair adds a character and then removes it, so 6000 received bytes leave an empty
// line. The limit counts the edited line, not the bytes received.
TEST(LineLimitTest, BackspacesKeepALongTypedLineBelowTheLimit) {
    TLineAssembler a;
    QByteArray typed;
    for (int i = 0; i < 3000; ++i)
        typed += "x\b";
    const Fed got = feed(a, {typed + "who\r\n"});
    EXPECT_FALSE(got.limitExceeded);
    EXPECT_EQ(got.lines, QList<QByteArray>{"who"});
}

TEST(LineFeedTest, StopsRightAfterTheFirstLineEnd) {
    TLineAssembler a;
    qsizetype consumed = 0;
    const QByteArray data = "exit\r\nhelp\r\n";
    EXPECT_EQ(a.Feed(data, consumed), TLineAssembler::Event::Line);
    EXPECT_EQ(consumed, 6);
    EXPECT_EQ(a.TakeLine(), "exit");
}

} // namespace
