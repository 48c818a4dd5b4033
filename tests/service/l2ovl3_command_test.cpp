/*
 * Tests the two splitters the l2cmd layer applies to command arguments. SplitCommaText reads comma
 * text with quoting, and StartFields splits the arguments of a start command. The last test builds
 * a start line with the client's velnorproto helper and checks that the service side reads back
 * the same seven fields, so both ends of the protocol stay in step.
 */
#include "service/host/l2ovl3_command.h"
#include "service/host/protocol/velnorserv_protocol.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    QString text;
    QStringList items;
};

// Outside quotes, blanks and commas both separate items. A quoted item keeps its blanks, a doubled
// quote gives one quote character, and a NUL character ends the text, so ",c" after it is never
// read.
const SplitCase kCommaTextTestCases[] = {
    SplitCase{"empty", "", {}},
    SplitCase{"plain", "a,b,c", {"a", "b", "c"}},
    SplitCase{"blanks_separate_outside_quotes", "a b,c", {"a", "b", "c"}},
    SplitCase{"quoted_keeps_blanks", "\"a b\",c", {"a b", "c"}},
    SplitCase{"doubled_quote", "\"a\"\"b\"", {"a\"b"}},
    SplitCase{"empty_quoted", "\"\"", {""}},
    SplitCase{"trailing_comma_adds_empty", "a,", {"a", ""}},
    SplitCase{"leading_blanks_skipped", "  a", {"a"}},
    SplitCase{"text_after_closing_quote_is_new_item", "\"a\"b", {"a", "b"}},
    SplitCase{"unterminated_quote_takes_rest", "\"abc", {"abc"}},
    SplitCase{"nul_ends_the_text", QString::fromUtf8("a,b\0,c", 6), {"a", "b"}}};

TEST(CommaTextTest, ReadsLikeAStringListsCommaText) {
    for (const SplitCase& c : kCommaTextTestCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(l2cmd::SplitCommaText(c.text), c.items);
    }
}

struct FieldCase {
    const char* name;
    QString args;
    QStringList fields;
};

// Unlike comma text, only commas separate here, and blanks stay inside fields. An empty argument
// string still gives one empty field, and a trailing comma adds an empty last field.
const FieldCase kStartFieldsTestCases[] = {
    FieldCase{
        "example", "tap,10.0.0.5,7801,10.0.0.1,0,,1", {"tap", "10.0.0.5", "7801", "10.0.0.1", "0", "", "1"}},
    FieldCase{"blanks_stay", "tap, 10.0.0.5 ,x", {"tap", " 10.0.0.5 ", "x"}}, FieldCase{"empty", "", {""}},
    FieldCase{"trailing_comma", "tap,a,b,c,", {"tap", "a", "b", "c", ""}},
    // A quote in a field ends the quoting early; what follows is read as comma text.
    FieldCase{"quote_inside_field", "tap,a\"b c,d", {"tap", "a", "b", "c\"", "d"}}};

TEST(StartFieldsTest, SplitsAtCommasOnly) {
    for (const FieldCase& c : kStartFieldsTestCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(l2cmd::StartFields(c.args), c.fields);
    }
}

// The start command the client builds reads back, field by field, as the
// service's parser sees it.
TEST(StartFieldsTest, TheClientsStartCommandReadsBackField) {
    const QString line = velnorproto::L2ovL3StartCommand(QStringLiteral("10.0.0.5"), QStringLiteral("7801"),
                                                         QStringLiteral("10.0.0.1"), QStringLiteral("0"),
                                                         QString(), QStringLiteral("1"));
    // The line is the kL2ovL3Start word plus one blank. Everything after that is what the service
    // hands to StartFields, and "tap" comes back as the first field.
    const QString word = QString::fromLatin1(velnorproto::kL2ovL3Start) + QLatin1Char(' ');
    ASSERT_TRUE(line.startsWith(word));
    EXPECT_EQ(l2cmd::StartFields(line.mid(word.size())),
              QStringList({"tap", "10.0.0.5", "7801", "10.0.0.1", "0", "", "1"}));
}

} // namespace
