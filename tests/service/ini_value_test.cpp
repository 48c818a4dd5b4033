/*
 * Runs ini::ReadString over a table of raw file contents, each expected to give the RegPath value
 * of the GENERAL section or the default DEF. The cases cover section and key names in any case,
 * trimmed and unquoted values, the first of two keys winning, comment lines, a leading UTF-8 byte
 * order mark, and empty or binary input falling back to the default.
 */
#include "service/host/ini_value.h"

#include <gtest/gtest.h>

namespace {

struct IniCase {
    const char* name;
    QByteArray content;
    QString value;
};

const IniCase kIniTestCases[] = {IniCase{"plain", "[GENERAL]\r\nRegPath=\\Software\\X\r\n", "\\Software\\X"},
                                 IniCase{"names_case_insensitive", "[general]\nregpath = a b \n", "a b"},
                                 IniCase{"quoted", "[GENERAL]\nRegPath=\"\\A\\B\"\n", "\\A\\B"},
                                 IniCase{"empty_value", "[GENERAL]\nRegPath=\n", ""},
                                 IniCase{"other_section", "[OTHER]\nRegPath=x\n", "DEF"},
                                 IniCase{"first_wins", "[GENERAL]\nRegPath=1\nRegPath=2\n", "1"},
                                 IniCase{"comment", "[GENERAL]\n;RegPath=x\n", "DEF"},
                                 IniCase{"bom", "\xEF\xBB\xBF[GENERAL]\nRegPath=y\n", "y"},
                                 IniCase{"empty_file", "", "DEF"},
                                 IniCase{"binary", QByteArray("\0\xFF[\n=\n", 6), "DEF"}};

TEST(IniTest, ReadsRegPath) {
    for (const IniCase& c : kIniTestCases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE names the failing case, because one test walks the whole table.
        EXPECT_EQ(ini::ReadString(c.content, "GENERAL", "RegPath", "DEF"), c.value);
    }
}

} // namespace
