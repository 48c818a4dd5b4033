/*
 * Table-driven tests for ParsePrgCommandLine and ParseDebugPort. Each CmdCase lists argument
 * strings and the expected fields, and one parameterised test compares all of them. The rows pin
 * the parsing rules. "s" and "c" switch only as whole arguments. The "u:", "p:" and "l:" prefixes
 * match in any case while values keep theirs. Later values replace earlier ones. The start type
 * follows from which of user and server end up non-empty.
 */
#include "client/shell/prg_commandline.h"

#include <gtest/gtest.h>

namespace {

struct CmdCase {
    const char* name;
    QStringList args;
    bool silent;
    bool connect;
    const char* user;
    const char* password;
    const char* server;
    Tprgstarttype starttype;
};

// Prints only the row name, so a failure names the case instead of gtest's raw byte dump of the
// struct.
void PrintTo(const CmdCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CmdCase> {};

TEST_P(CommandLineTest, Parses) {
    const CmdCase& c = GetParam();
    const TPrgCommandLine cmd = ParsePrgCommandLine(c.args);
    EXPECT_EQ(cmd.PRGCMD_StartSilent, c.silent);
    EXPECT_EQ(cmd.PRGCMD_Connect, c.connect);
    EXPECT_EQ(cmd.PRGCMD_User, QString::fromUtf8(c.user));
    EXPECT_EQ(cmd.PRGCMD_password, QString::fromUtf8(c.password));
    EXPECT_EQ(cmd.PRGCMD_server, QString::fromUtf8(c.server));
    EXPECT_EQ(cmd.PRGCMD_starttype, c.starttype);
}

// Start type by example: user and server give Tpst_userpwd_server, user alone Tpst_userpwd, and
// server alone Tpst_server. A password alone or an empty "u:" value leaves Tpst_NONE, so the
// password never changes the start type.
const CmdCase kCases[] = {
    {"empty", {}, false, false, "", "", "", Tpst_NONE},
    {"silent_upper_case", {"S"}, true, false, "", "", "", Tpst_NONE},
    {"connect", {"c"}, false, true, "", "", "", Tpst_NONE},
    {"user_and_server",
     {"u:max@acme", "l:Lab Server"},
     false,
     false,
     "max@acme",
     "",
     "Lab Server",
     Tpst_userpwd_server},
    {"user_only", {"u:max@acme", "p:secret"}, false, false, "max@acme", "secret", "", Tpst_userpwd},
    {"server_only", {"l:Lab"}, false, false, "", "", "Lab", Tpst_server},
    {"password_alone_keeps_none", {"p:secret"}, false, false, "", "secret", "", Tpst_NONE},
    // Prefixes are tested in lower case; values keep their case.
    {"upper_case_prefixes",
     {"U:Max@Acme", "P:SeCrEt", "L:Lab"},
     false,
     false,
     "Max@Acme",
     "SeCrEt",
     "Lab",
     Tpst_userpwd_server},
    // A value that contains another prefix stays with its own.
    {"password_containing_user_prefix", {"p:abu:1"}, false, false, "", "abu:1", "", Tpst_NONE},
    {"server_containing_prefixes", {"l:u:p:"}, false, false, "", "", "u:p:", Tpst_server},
    // "s" and "c" must be the whole argument; unknown arguments are ignored.
    {"words_are_not_switches", {"start", "cc", "x:y", "d:9222"}, false, false, "", "", "", Tpst_NONE},
    {"empty_user_value", {"u:"}, false, false, "", "", "", Tpst_NONE},
    {"last_value_wins", {"u:a@b", "u:c@d"}, false, false, "c@d", "", "", Tpst_userpwd},
    {"all", {"s", "c", "u:x@y", "p:z", "l:Lab"}, true, true, "x@y", "z", "Lab", Tpst_userpwd_server},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The last "d:" argument decides. An invalid last value such as "abc" after 9222 gives 0 rather
// than the earlier valid port, and so do an empty value, 70000 and a negative number. The prefix
// must open the argument.
TEST(DebugPortTest, LastValidArgumentWins) {
    EXPECT_EQ(ParseDebugPort({}), 0);
    EXPECT_EQ(ParseDebugPort({"d:9222"}), 9222);
    EXPECT_EQ(ParseDebugPort({"D:9333"}), 9333);
    EXPECT_EQ(ParseDebugPort({"d:9222", "d:9444"}), 9444);
    EXPECT_EQ(ParseDebugPort({"d:9222", "d:abc"}), 0);
    EXPECT_EQ(ParseDebugPort({"d:"}), 0);
    EXPECT_EQ(ParseDebugPort({"d:70000"}), 0);
    EXPECT_EQ(ParseDebugPort({"d:-5"}), 0);
    // Only at the start of an argument: a user name ending in "d" is no port.
    EXPECT_EQ(ParseDebugPort({"u:fred:9222"}), 0);
}

} // namespace
