#include "l2ovl3_command.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    QString text;
    QStringList items;
};

class CommaTextTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommaTextTest, ReadsLikeAStringListsCommaText)
{
    EXPECT_EQ(l2cmd::SplitCommaText(GetParam().text), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Items, CommaTextTest,
    ::testing::Values(SplitCase{"empty", "", {}},
                      SplitCase{"plain", "a,b,c", {"a", "b", "c"}},
                      SplitCase{"blanks_separate_outside_quotes", "a b,c", {"a", "b", "c"}},
                      SplitCase{"quoted_keeps_blanks", "\"a b\",c", {"a b", "c"}},
                      SplitCase{"doubled_quote", "\"a\"\"b\"", {"a\"b"}},
                      SplitCase{"empty_quoted", "\"\"", {""}},
                      SplitCase{"trailing_comma_adds_empty", "a,", {"a", ""}},
                      SplitCase{"leading_blanks_skipped", "  a", {"a"}},
                      SplitCase{"text_after_closing_quote_is_new_item", "\"a\"b", {"a", "b"}},
                      SplitCase{"unterminated_quote_takes_rest", "\"abc", {"abc"}},
                      SplitCase{"nul_ends_the_text", QString::fromUtf8("a,b\0,c", 6), {"a", "b"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct FieldCase {
    const char* name;
    QString args;
    QStringList fields;
};

class StartFieldsTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(StartFieldsTest, SplitsAtCommasOnly)
{
    EXPECT_EQ(l2cmd::StartFields(GetParam().args), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, StartFieldsTest,
    ::testing::Values(
        FieldCase{"example", "tap,10.0.0.5,7801,10.0.0.1,0,,1", {"tap", "10.0.0.5", "7801", "10.0.0.1", "0", "", "1"}},
        FieldCase{"blanks_stay", "tap, 10.0.0.5 ,x", {"tap", " 10.0.0.5 ", "x"}},
        FieldCase{"empty", "", {""}},
        FieldCase{"trailing_comma", "tap,a,b,c,", {"tap", "a", "b", "c", ""}},
        // A quote in a field ends the quoting early; what follows is read as comma text.
        FieldCase{"quote_inside_field", "tap,a\"b c,d", {"tap", "a", "b", "c\"", "d"}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
