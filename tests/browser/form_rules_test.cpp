// The form POST tests: login, reconnect, second factor, logout, device change.

#include "client/browser/form_rules.h"
#include "tests/browser/qt_print.h"

#include <gtest/gtest.h>

using namespace browser;

namespace {

// One table row per POST body: the fields before the expected block are inputs to DecideFormPost,
// the rest are the decision fields the row checks, with nullptr or -1 meaning the decision must
// leave that optional unset.
struct Case {
    const char* name;
    const char* body;
    const char* version;
    bool connected;
    bool connectingV2;
    bool cmdline;
    const char* workingPassword;
    const char* beforeSecondFactor;
    // expected
    bool cancel;
    const char* user;     // nullptr = unchanged
    const char* password; // nullptr = unchanged
    const char* message;  // nullptr = none
    bool reloadPortal;
    int loggedIn; // -1 unchanged, 0 cleared, 1 set
    int connect;  // -1 unchanged, 0 cleared, 1 set
    bool disconnectV2;
    bool stopServices;
    bool poll;
};

// The rows pin the password boundary: v1 reads the password up to the option marker, so
// "passwd=pw&w2gDevice=1&option=x" yields "pw&w2gDevice=1", while v2 stops at w2gDevice and yields
// "pw". Second-factor rows expect the base password plus ":" and the decoded code; with
// beforeSecondFactor "secret" and workingPassword "secret:111", the code 999 gives "secret:999"
// rather than "secret:111:999".
const Case kCases[] = {
    {"v1 login", "task=login&username=max%40acme&passwd=p%26w+x%C3%A4&option=com_login", "1", false, false,
     false, "", "", false, "max@acme", "p&w x\xC3\xA4", nullptr, false, 1, 1, false, false, false},
    {"v2 login ends the password at w2gDevice",
     "task=login&username=max%40acme&passwd=secret&w2gDevice=1&option=x", "2", false, false, false, "", "",
     false, "max@acme", "secret", nullptr, false, 1, -1, false, false, false},
    {"v1 login reads the password up to option, not w2gDevice",
     "task=login&username=a%40b&passwd=pw&w2gDevice=1&option=x", "1", false, false, false, "", "", false,
     "a@b", "pw&w2gDevice=1", nullptr, false, 1, 1, false, false, false},
    {"no %40 in the user field", "task=login&username=max&passwd=pw&option=x", "1", false, false, false, "",
     "", true, "", "pw", kMsgInvalidUsername, true, -1, -1, false, false, false},
    {"empty account part", "task=login&username=max%40&passwd=pw&option=x", "1", false, false, false, "", "",
     true, "", "pw", kMsgInvalidUsername, true, -1, -1, false, false, false},
    {"empty password", "task=login&username=a%40b&passwd=&option=x", "1", false, false, false, "", "", true,
     "a@b", "", kMsgNoPassword, true, -1, -1, false, false, false},
    {"missing password end marker gives no password", "task=login&username=a%40b&passwd=pw", "1", false,
     false, false, "", "", true, "a@b", "", kMsgNoPassword, true, -1, -1, false, false, false},
    {"user name parts are decoded", "task=login&username=a%2Bb+c%40acc&passwd=pw&option=x", "1", false, false,
     false, "", "", false, "a+b c@acc", "pw", nullptr, false, 1, 1, false, false, false},
    {"login while connected is ignored", "task=login&username=a%40b&passwd=pw&option=x", "1", true, false,
     false, "", "", false, nullptr, nullptr, nullptr, false, -1, -1, false, false, false},
    {"password reset form is not a login", "task=login&pwdreset=1&username=a%40b&passwd=pw&option=x", "1",
     false, false, false, "", "", false, nullptr, nullptr, nullptr, false, -1, -1, false, false, false},
    {"command-line credentials are kept", "task=login&username=x%40y&passwd=other&option=x", "1", false,
     false, true, "cmdpw", "", false, nullptr, nullptr, nullptr, false, 1, 1, false, false, false},
    {"reconnect", "task=reconnect&x=1", "2", false, false, false, "", "", true, nullptr, nullptr, nullptr,
     true, -1, -1, false, false, false},
    {"sms second factor appends the code", "task=login&smscode=12%2034&w2gDevice=1", "2", false, false, false,
     "secret", "", false, nullptr, "secret:12 34", nullptr, false, -1, -1, false, false, false},
    {"ga second factor", "task=login&gacode=654321&w2gDevice=1", "2", false, false, false, "secret", "",
     false, nullptr, "secret:654321", nullptr, false, -1, -1, false, false, false},
    {"a second code replaces the first", "task=login&smscode=999&w2gDevice=1", "2", false, false, false,
     "secret:111", "secret", false, nullptr, "secret:999", nullptr, false, -1, -1, false, false, false},
    {"second factor with command-line credentials", "task=login&smscode=1&w2gDevice=1", "2", false, false,
     true, "secret", "", false, nullptr, nullptr, nullptr, false, -1, -1, false, false, false},
    {"v2 logout while connected", "option=com_user&task=logout", "2", true, false, false, "", "", false,
     nullptr, nullptr, nullptr, false, 0, 0, true, true, false},
    {"v2 logout while a connect runs", "option=com_user&task=logout", "2", false, true, false, "", "", false,
     nullptr, nullptr, nullptr, false, 0, 0, true, true, false},
    {"v1 logout is cancelled", "option=com_user&task=logout", "1", true, false, false, "", "", true, nullptr,
     nullptr, nullptr, false, 0, 0, false, false, false},
    {"dummy logout does nothing", "option=com_user&task=logout&dummy=dummy", "2", true, false, false, "", "",
     false, nullptr, nullptr, nullptr, false, -1, -1, false, false, false},
    {"logout while not connected does nothing", "task=logout", "2", false, false, false, "", "", false,
     nullptr, nullptr, nullptr, false, -1, -1, false, false, false},
    {"device connect polls", "option=com_kelboj&task=connect&id=4", "2", true, false, false, "", "", false,
     nullptr, nullptr, nullptr, false, -1, -1, false, true, true},
    {"device disconnect polls", "option=com_kelboj&task=disconnect&id=4", "1", true, false, false, "", "",
     false, nullptr, nullptr, nullptr, false, -1, -1, false, true, true},
    {"other POST", "q=search", "2", true, false, false, "", "", false, nullptr, nullptr, nullptr, false, -1,
     -1, false, false, false},
    {"empty body", "", "1", false, false, false, "", "", false, nullptr, nullptr, nullptr, false, -1, -1,
     false, false, false},
};

// Runs the Decision test once per kCases row.
class FormPostTest : public ::testing::TestWithParam<Case> {};

TEST_P(FormPostTest, Decision) {
    const Case& c = GetParam();
    TFormPostInput in;
    in.body = QString::fromUtf8(c.body);
    in.serverVersion = QString::fromLatin1(c.version);
    in.connected = c.connected;
    in.connectingV2 = c.connectingV2;
    in.commandLineCredentials = c.cmdline;
    // Fixed to true so the device connect and disconnect rows can expect polling and service
    // stops; the polling-on case is covered by its own test.
    in.disablePolling = true;
    // A fixed previous user; rows with user nullptr check that the decision carries no username at
    // all rather than comparing against this value.
    in.workingUsername = QStringLiteral("old@user");
    in.workingPassword = QString::fromUtf8(c.workingPassword);
    in.passwordBeforeSecondFactor = QString::fromUtf8(c.beforeSecondFactor);
    const TFormPostDecision d = DecideFormPost(in);

    EXPECT_EQ(d.cancel, c.cancel);
    if (c.user)
        EXPECT_EQ(d.workingUsername.value_or(QStringLiteral("<unchanged>")), QString::fromUtf8(c.user));
    else
        EXPECT_FALSE(d.workingUsername.has_value());
    if (c.password)
        EXPECT_EQ(d.workingPassword.value_or(QStringLiteral("<unchanged>")), QString::fromUtf8(c.password));
    else
        EXPECT_FALSE(d.workingPassword.has_value());
    if (c.message)
        EXPECT_EQ(d.displayErrorText.value_or(QString()), QString::fromLatin1(c.message));
    else
        EXPECT_FALSE(d.displayErrorText.has_value());
    EXPECT_EQ(d.reloadPortal, c.reloadPortal);
    // Maps the optional flag to -1, 0 or 1 so it compares directly with the table's tri-state
    // ints.
    EXPECT_EQ(d.loggedIn.has_value() ? int(*d.loggedIn) : -1, c.loggedIn);
    EXPECT_EQ(d.connect2VPN.has_value() ? int(*d.connect2VPN) : -1, c.connect);
    EXPECT_EQ(d.disconnectV2AfterLoad, c.disconnectV2);
    EXPECT_EQ(d.stopDeviceServices, c.stopServices);
    EXPECT_EQ(d.pollVelnorInfo, c.poll);
}

// Builds the readable test name from the row name, so a failure reports which body broke.
INSTANTIATE_TEST_SUITE_P(Bodies, FormPostTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             std::string n = p.param.name;
                             // Test names may contain only letters, digits and underscores, so
                             // every other character becomes '_', e.g. "v1 login" becomes
                             // "v1_login"; the unsigned char cast keeps isalnum defined for bytes
                             // above 127.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// With polling enabled, a device connect body requests neither a poll nor a service stop; every
// other input keeps its default.
TEST(FormPostPolling, DeviceChangeOnlyWhenPollingIsOff) {
    TFormPostInput in;
    in.body = QStringLiteral("task=connect");
    in.disablePolling = false;
    const TFormPostDecision d = DecideFormPost(in);
    EXPECT_FALSE(d.pollVelnorInfo);
    EXPECT_FALSE(d.stopDeviceServices);
}

// '+' and %20 both become spaces and UTF-8 escapes decode to their characters, while a trailing
// "%" or bad or truncated escapes such as "%zz" and "%4" are kept literally.
TEST(FormDecodeTest, Cases) {
    EXPECT_EQ(FormDecode(QStringLiteral("a+b%20c")), QStringLiteral("a b c"));
    EXPECT_EQ(FormDecode(QStringLiteral("%C3%A4%2B")), QString::fromUtf8("\xC3\xA4+"));
    EXPECT_EQ(FormDecode(QStringLiteral("100%")), QStringLiteral("100%"));
    EXPECT_EQ(FormDecode(QStringLiteral("%zz%4")), QStringLiteral("%zz%4"));
    EXPECT_EQ(FormDecode(QString()), QString());
}

// The end marker must come after the start marker: with the markers reversed, a missing end marker
// or no start marker the result is empty.
TEST(TextBetweenTest, Cases) {
    EXPECT_EQ(TextBetween(QStringLiteral("a&u=x&p=y"), QStringLiteral("&u="), QStringLiteral("&p=")),
              QStringLiteral("x"));
    EXPECT_EQ(TextBetween(QStringLiteral("&p=y&u=x"), QStringLiteral("&u="), QStringLiteral("&p=")),
              QString());
    EXPECT_EQ(TextBetween(QStringLiteral("&u=x"), QStringLiteral("&u="), QStringLiteral("&p=")), QString());
    EXPECT_EQ(TextBetween(QStringLiteral("nothing"), QStringLiteral("&u="), QStringLiteral("&p=")),
              QString());
}

} // namespace
