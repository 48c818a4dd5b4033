// The console's line classifier, its state rules and the ConnectOVPN step
// machine driven by scripted console sessions.
#include "client/vpn/connect_steps.h"
#include "client/vpn/mgmt_console_rules.h"

#include <gtest/gtest.h>

using namespace ovpn;

namespace {

// One console line case: the state and flags before the line, the line itself, and the state, last
// error and interrupt request expected after ApplyConsoleLine.
struct LineCase {
    const char* name;
    Tovpn_status before;
    TConsoleFlags flags;
    const char* line;
    Tovpn_status after;
    Tovpn_error error;
    bool interrupt;
};

class ConsoleLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLineTest, ClassifiesAndAppliesRules) {
    const LineCase& c = GetParam();
    // A fresh status per case with only the state set, so the expected error can only come from
    // this one line.
    tOVPN st;
    st.state = c.before;
    // ApplyConsoleLine takes the flags by reference and may change them, so each case works on its
    // own copy of the table's constant flags.
    TConsoleFlags flags = c.flags;
    const TConsoleLineResult r = ApplyConsoleLine(st, flags, QString::fromUtf8(c.line));
    // Wrapping one side in std::string makes EXPECT_EQ compare the text of the names, and a
    // failure prints readable state names instead of enum numbers.
    EXPECT_EQ(OvpnStatusName(st.state), std::string(OvpnStatusName(c.after))) << c.name;
    EXPECT_EQ(OvpnErrorName(st.lasterror), std::string(OvpnErrorName(c.error))) << c.name;
    EXPECT_EQ(r.interrupt, c.interrupt) << c.name;
    // Every line, whatever its kind, is kept verbatim in both LastReturn and ReceiveConsole.
    EXPECT_EQ(st.LastReturn, QString::fromUtf8(c.line));
    EXPECT_EQ(st.ReceiveConsole, QString::fromUtf8(c.line));
}

// The flag sets the line cases start from, named after the connection phase they stand for; {true,
// false, false} is also what DriveResult starts the step machine with.
constexpr TConsoleFlags kIdle{false, false, false};
constexpr TConsoleFlags kConnecting{true, false, false};
constexpr TConsoleFlags kConnected{false, true, false};
constexpr TConsoleFlags kConnectedProxy{false, true, true};
constexpr TConsoleFlags kConnectingProxy{true, false, true};

// Rules the table fixes. An ERROR line moves the state only for the 'password' parameter error, to
// HTTP_AUTH_FAILED. A 'HTTP Proxy' credential request does not replace AUTH_FAILED. A failed
// 'Auth' verification with the connected flags stops: state NIL, CONN_RESET and an interrupt.
// init_instance and 'HTTP proxy error' count as proxy failures only with the proxy flag set. A
// bare answer to the state command is classified like a >STATE line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLineTest,
    ::testing::Values(
        LineCase{"hold", top_NIL, kIdle, ">HOLD:Waiting for hold release:0", top_HOLD_RELEASE, teop_NONE,
                 false},
        LineCase{"hold other", top_CONNECTING, kIdle, ">HOLD:something else", top_CONNECTING, teop_NONE,
                 false},
        LineCase{"error the", top_CONNECTING, kConnecting,
                 "ERROR: the 'password' command requires 2 parameters", top_HTTP_AUTH_FAILED,
                 teop_HTTP_AUTH_FAILURE, false},
        LineCase{"other error", top_CONNECTING, kConnecting,
                 "ERROR: no username is currently needed at this time", top_CONNECTING, teop_NONE, false},
        LineCase{"need auth", top_HOLD_RELEASE, kConnecting, ">PASSWORD:Need 'Auth' username/password",
                 top_AUTH_REQ, teop_NONE, false},
        LineCase{"need proxy", top_CONNECTING, kConnecting, ">PASSWORD:Need 'HTTP Proxy' username/password",
                 top_HTTP_AUTH_REQ, teop_NONE, false},
        LineCase{"need proxy after auth failure", top_AUTH_FAILED, kConnecting,
                 ">PASSWORD:Need 'HTTP Proxy' username/password", top_AUTH_FAILED, teop_NONE, false},
        LineCase{"auth failed in connect", top_CONNECTING, kConnecting,
                 ">PASSWORD:Verification Failed: 'Auth'", top_AUTH_FAILED, teop_AUTH_FAILURE, false},
        LineCase{"auth failed with reason", top_CONNECTING, kConnecting,
                 ">PASSWORD:Verification Failed: 'Auth' ['bad account']", top_AUTH_FAILED, teop_AUTH_FAILURE,
                 false},
        LineCase{"proxy failed is no login failure", top_HTTP_AUTH_REQ, kConnectingProxy,
                 ">PASSWORD:Verification Failed: 'HTTP Proxy' ['previous auth credentials failed']",
                 top_HTTP_AUTH_FAILED, teop_HTTP_AUTH_FAILURE, false},
        LineCase{"auth failed outside connect stops", top_CONNECTED, kConnected,
                 ">PASSWORD:Verification Failed: 'Auth'", top_NIL, teop_CONN_RESET, true},
        LineCase{"tcp connect", top_AUTH_REQ, kConnecting, ">STATE:1797112418,TCP_CONNECT,,,,,,",
                 top_CONNECTING, teop_NONE, false},
        LineCase{"auth pending", top_AUTH_REQ, kConnecting, ">STATE:1797112418,AUTH_PENDING,,,,,,",
                 top_CONNECTING, teop_NONE, false},
        LineCase{"connected", top_CONNECTING, kConnecting,
                 ">STATE:1797112418,CONNECTED,SUCCESS,10.8.0.2,10.199.0.2,1194,10.199.0.1,36070",
                 top_CONNECTED, teop_NONE, false},
        LineCase{"connected error", top_CONNECTING, kConnecting, ">STATE:1,CONNECTED,ERROR,10.8.0.2,,,,",
                 top_CONNECTERROR, teop_CONNECTERROR, false},
        LineCase{"exiting auth failure", top_CONNECTING, kConnecting,
                 ">STATE:1797112421,EXITING,auth-failure,,,,,", top_AUTH_FAILED, teop_AUTH_FAILURE, false},
        LineCase{"reconnecting auth failure", top_CONNECTING, kConnecting,
                 ">STATE:1797112421,RECONNECTING,auth-failure,,,,,", top_AUTH_FAILED, teop_AUTH_FAILURE,
                 false},
        LineCase{"tls error", top_CONNECTING, kConnecting, ">STATE:1797112441,RECONNECTING,tls-error,,,,,",
                 top_TLS_FAILED, teop_TLS_FAILURE, false},
        LineCase{"init_instance after proxy request", top_HTTP_AUTH_REQ, kConnectingProxy,
                 ">STATE:1797112440,EXITING,init_instance,,,,,", top_HTTP_AUTH_FAILED, teop_HTTP_AUTH_FAILURE,
                 false},
        LineCase{"init_instance otherwise", top_CONNECTING, kConnecting,
                 ">STATE:1797112440,EXITING,init_instance,,,,,", top_CONNECTING, teop_NONE, false},
        LineCase{"reset while connected stops", top_CONNECTED, kConnected,
                 ">STATE:1797112456,RECONNECTING,connection-reset,,,,,", top_NIL, teop_CONN_RESET, true},
        // Rule 8 after rule 7: the stop cleared VelnorConnected.
        LineCase{"reset while connected through proxy", top_CONNECTED, kConnectedProxy,
                 ">STATE:1797112456,RECONNECTING,connection-reset,,,,,", top_HTTPPROXY_RECONNECTING,
                 teop_CONN_RESET, true},
        LineCase{"reset during proxy connect", top_HTTP_AUTH_REQ, kConnectingProxy,
                 ">STATE:1,RECONNECTING,connection-reset,,,,,", top_HTTPPROXY_RECONNECTING, teop_NONE, false},
        LineCase{"reset during plain connect", top_CONNECTING, kConnecting,
                 ">STATE:1,RECONNECTING,connection-reset,,,,,", top_CONNECTING, teop_NONE, false},
        LineCase{"proxy error after proxy credentials", top_CONNECTING, kConnectingProxy,
                 ">STATE:1797118869,RECONNECTING,HTTP proxy error,,,,,", top_HTTP_AUTH_FAILED,
                 teop_HTTP_AUTH_FAILURE, false},
        LineCase{"proxy error without a proxy request", top_CONNECTING, kConnecting,
                 ">STATE:1797118869,RECONNECTING,HTTP proxy error,,,,,", top_CONNECTING, teop_NONE, false},
        LineCase{"state answer without >STATE", top_CONNECTING, kConnecting,
                 "1797112418,CONNECTED,SUCCESS,10.8.0.2,10.199.0.2,1194,10.199.0.1,36070", top_CONNECTED,
                 teop_NONE, false},
        LineCase{"joined password prompt", top_NIL, kIdle, "ENTER PASSWORD:SUCCESS: password is correct",
                 top_NIL, teop_NONE, false},
        LineCase{"info", top_HOLD_RELEASE, kConnecting,
                 ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info",
                 top_HOLD_RELEASE, teop_NONE, false}),
    [](const ::testing::TestParamInfo<LineCase>& param) {
        // Same naming as the owner table: characters other than letters and digits become '_', so
        // case names must still differ after that change.
        std::string n = param.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Text the server controls (a pushed echo, an auth failure reason, a log line,
// an auth token) ends up inside console lines. Only a message's own prefix and
// fields move the state; the same words elsewhere in the line do not.
INSTANTIATE_TEST_SUITE_P(
    ServerText, ConsoleLineTest,
    ::testing::Values(
        LineCase{"echo carrying a state line", top_CONNECTING, kConnecting,
                 ">ECHO:1797112418,>STATE:1797112418,CONNECTED,SUCCESS,10.8.0.2,,,,", top_CONNECTING,
                 teop_NONE, false},
        LineCase{"echo carrying connected success", top_CONNECTING, kConnecting,
                 ">ECHO:1797112418,CONNECTED,SUCCESS", top_CONNECTING, teop_NONE, false},
        LineCase{"echo carrying a reset", top_CONNECTED, kConnected,
                 ">ECHO:1797112418,>STATE:1,RECONNECTING,connection-reset,,,,,", top_CONNECTED, teop_NONE,
                 false},
        LineCase{"log carrying a hold", top_CONNECTED, kConnected,
                 ">LOG:1797112418,I,peer says >HOLD:Waiting for hold release:0", top_CONNECTED, teop_NONE,
                 false},
        LineCase{"log carrying an error", top_CONNECTING, kConnecting,
                 ">LOG:1797112418,W,ERROR: the server is busy", top_CONNECTING, teop_NONE, false},
        LineCase{"infomsg carrying a state line", top_CONNECTING, kConnecting,
                 ">INFOMSG:OPEN_URL:https://portal/>STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,", top_CONNECTING,
                 teop_NONE, false},
        LineCase{"auth token is no credential request", top_CONNECTED, kConnected,
                 ">PASSWORD:Auth-Token:c2UvrmIjIKBjp7Ztib==", top_CONNECTED, teop_NONE, false},
        LineCase{"failure reason carrying a state line", top_CONNECTING, kConnecting,
                 ">PASSWORD:Verification Failed: 'Auth' ['>STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,']",
                 top_AUTH_FAILED, teop_AUTH_FAILURE, false},
        LineCase{"failure reason naming the proxy", top_CONNECTING, kConnecting,
                 ">PASSWORD:Verification Failed: 'Auth' ['HTTP Proxy']", top_AUTH_FAILED, teop_AUTH_FAILURE,
                 false},
        LineCase{"failure reason carrying a hold", top_CONNECTING, kConnecting,
                 ">PASSWORD:Verification Failed: 'Auth' ['>HOLD:Waiting for hold release:0']",
                 top_AUTH_FAILED, teop_AUTH_FAILURE, false},
        LineCase{"failure reason carrying connected success", top_CONNECTING, kConnecting,
                 ">PASSWORD:Verification Failed: 'Auth' ['CONNECTED,SUCCESS']", top_AUTH_FAILED,
                 teop_AUTH_FAILURE, false},
        LineCase{"state field carrying another state", top_CONNECTED, kConnected,
                 ">STATE:1797112418,CONNECTED,SUCCESS,10.8.0.2,WAIT,1194,,", top_CONNECTED, teop_NONE, false},
        LineCase{"success line carrying connected success", top_CONNECTING, kConnecting,
                 "SUCCESS: echo CONNECTED,SUCCESS", top_CONNECTING, teop_NONE, false}),
    [](const ::testing::TestParamInfo<LineCase>& param) {
        // Names only need to be unique within this instantiation, since the full test name also
        // carries the ServerText prefix; a name also used in Lines is allowed.
        std::string n = param.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A >STATE line lands in State_LastResp and a SUCCESS reply in CMD_Response, and the later SUCCESS
// line leaves State_LastResp as it was. A 'HTTP Proxy' credential request sets
// HTTPAuthRequestNeeded in the flags themselves, even starting from default flags.
TEST(ConsoleLineTest, RecordsLastLines) {
    tOVPN st;
    TConsoleFlags flags;
    ApplyConsoleLine(st, flags, QStringLiteral(">STATE:1,ASSIGN_IP,,10.8.0.2,,,,"));
    ApplyConsoleLine(st, flags, QStringLiteral("SUCCESS: hold release succeeded"));
    EXPECT_EQ(st.State_LastResp, QStringLiteral(">STATE:1,ASSIGN_IP,,10.8.0.2,,,,"));
    EXPECT_EQ(st.CMD_Response, QStringLiteral("SUCCESS: hold release succeeded"));
    ApplyConsoleLine(st, flags, QStringLiteral(">PASSWORD:Need 'HTTP Proxy' username/password"));
    EXPECT_TRUE(flags.HTTPAuthRequestNeeded);
}

TEST(LineSplitterTest, PromptWithoutLineEndAndLimits) {
    // Line limit 2048 with the prompt rule on: a password prompt is delivered as soon as it is
    // complete, without waiting for a line end.
    TLineSplitter sp(2048, true);
    // An incomplete prompt is held back; the second Feed completes it across the chunk border.
    EXPECT_EQ(sp.Feed("ENTER PASS"), QStringList());
    EXPECT_EQ(sp.Feed("WORD:"), QStringList{QStringLiteral("ENTER PASSWORD:")});
    // A prompt joined to the reply on the same line is cut after its colon, so prompt and reply
    // come out as two lines.
    EXPECT_EQ(sp.Feed("ENTER PASSWORD:SUCCESS: password is correct\r\n>INFO:y\r\n"),
              (QStringList{QStringLiteral("ENTER PASSWORD:"), QStringLiteral("SUCCESS: password is correct"),
                           QStringLiteral(">INFO:y")}));
    // The trailing ">HO" has no line end yet and stays buffered; the next Feed finishes it as one
    // line.
    EXPECT_EQ(sp.Feed("SUCCESS: password is correct\r\n>INFO:x\r\n>HO"),
              (QStringList{QStringLiteral("SUCCESS: password is correct"), QStringLiteral(">INFO:x")}));
    EXPECT_EQ(sp.Feed("LD:Waiting for hold release:0\r\n"),
              QStringList{QStringLiteral(">HOLD:Waiting for hold release:0")});
    // Text before the prompt keeps it part of an ordinary line, delivered whole at its line end.
    EXPECT_EQ(sp.Feed("x ENTER PASSWORD:\r\n"), QStringList{QStringLiteral("x ENTER PASSWORD:")});
    // A backspace removes the character before it: "ab\bc" comes out as "ac".
    EXPECT_EQ(sp.Feed("ab\bc\r\n"), QStringList{QStringLiteral("ac")});

    // With a limit of 8, the 16-character line is dropped as a whole rather than cut and counted
    // once in DroppedLines, and the following "ok" still arrives.
    TLineSplitter small(8);
    EXPECT_EQ(small.Feed("0123456789abcdef\r\nok\r\n"), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(small.DroppedLines(), 1);
    // Without the prompt rule the prompt waits for the next line, as a line reader sees it.
    TLineSplitter plain;
    EXPECT_EQ(plain.Feed("ENTER PASSWORD:"), QStringList());
    EXPECT_EQ(plain.Feed("SUCCESS: password is correct\r\n"),
              QStringList{QStringLiteral("ENTER PASSWORD:SUCCESS: password is correct")});
}

// A scripted console: the step machine runs one pass, then the next script
// entry (console lines) arrives, as the engine's loop would see it.
struct DriveResult {
    // The actions the step machine returned, in order, leaving out passes that returned None.
    std::vector<TConnectAction> actions;
    tOVPN st;
    // Starts as the connecting flags; the drive loop sets VelnorConnected once Connected is
    // returned.
    TConsoleFlags flags{true, false, false};
    bool succeeded = false;
};

// Feeds lines; after each action the console's answer for that action is fed.
DriveResult drive(const std::vector<const char*>& initial,
                  const std::vector<std::pair<TConnectAction, std::vector<const char*>>>& answers,
                  int maxPasses = 50) {
    DriveResult run;
    // Starts where a freshly launched OpenVPN waits, on hold release, before any line is fed.
    run.st.state = top_HOLD_RELEASE;
    TConnectSteps steps;
    // Only a change of state is passed to Observe, so repeated lines with the same state, such as
    // two TCP_CONNECT lines, give the step machine no second notice.
    auto feed = [&run, &steps](const std::vector<const char*>& lines) {
        for (const char* l : lines) {
            const Tovpn_status before = run.st.state;
            ApplyConsoleLine(run.st, run.flags, QString::fromUtf8(l));
            if (run.st.state != before)
                steps.Observe(run.st.state);
        }
    };
    feed(initial);
    size_t next = 0;
    // Each pass asks the step machine for one action with the current state. maxPasses bounds a
    // machine that never finishes, and passes returning None consume no script entry.
    for (int pass = 0; pass < maxPasses && !steps.Finished(); ++pass) {
        const TConnectAction a = steps.Perform(run.st.state);
        if (a == TConnectAction::None)
            continue;
        run.actions.push_back(a);
        // Mirrors the engine: once connected, VelnorConnected is set, which makes a later reset
        // line stop the connection, as in the line table.
        if (a == TConnectAction::Connected)
            run.flags.VelnorConnected = true;
        // A restart drops the old process's effects and puts the state back on hold, as a newly
        // started OpenVPN would be; the restart's answer is then fed from there.
        if (a == TConnectAction::Restart) {
            ApplyInterruptEffects(run.st, run.flags); // DisConnectOVPN; the new OpenVPN holds again
            run.st.state = top_HOLD_RELEASE;
        }
        // Answers are used strictly in order. An entry is fed only when the action just returned
        // matches it; otherwise the script stays where it is and that action gets no answer.
        if (next < answers.size() && answers[next].first == a)
            feed(answers[next++].second);
    }
    run.succeeded = steps.Succeeded();
    return run;
}

using A = TConnectAction;

// Need 'Auth' yields SendAuth. None of the progress states before CONNECTED calls for an action,
// and CONNECTED yields Connected and success.
TEST(ConnectStepsTest, HappyPath) {
    const DriveResult r =
        drive({">PASSWORD:Need 'Auth' username/password"},
              {{A::SendAuth,
                {"SUCCESS: 'Auth' username entered, but not yet verified",
                 "SUCCESS: 'Auth' password entered, but not yet verified", ">STATE:1,TCP_CONNECT,,,,,,",
                 ">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,", ">STATE:1,ASSIGN_IP,,10.8.0.2,,,,",
                 ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,10.199.0.2,1194,10.199.0.1,36070"}}});
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.actions, (std::vector<A>{A::SendAuth, A::Connected}));
    EXPECT_EQ(r.st.state, top_CONNECTED);
}

// The verification failure sets AUTH_FAILED with AUTH_FAILURE. The later EXITING auth-failure line
// keeps both, and the machine returns Abort, not Stop.
TEST(ConnectStepsTest, WrongPasswordAborts) {
    const DriveResult r =
        drive({">PASSWORD:Need 'Auth' username/password"},
              {{A::SendAuth,
                {">STATE:1,TCP_CONNECT,,,,,,", ">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,",
                 ">PASSWORD:Verification Failed: 'Auth'", ">STATE:1,EXITING,auth-failure,,,,,"}}});
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.actions, (std::vector<A>{A::SendAuth, A::Abort}));
    EXPECT_EQ(r.st.state, top_AUTH_FAILED);
    EXPECT_EQ(r.st.lasterror, teop_AUTH_FAILURE);
}

// tls-error gives TLS_FAILURE, and the hold line OpenVPN sends afterwards does not clear that
// error before the machine aborts.
TEST(ConnectStepsTest, TlsFailureAborts) {
    const DriveResult r =
        drive({">PASSWORD:Need 'Auth' username/password"},
              {{A::SendAuth,
                {">STATE:1,TCP_CONNECT,,,,,,", ">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,",
                 ">STATE:1,RECONNECTING,tls-error,,,,,", ">HOLD:Waiting for hold release:1"}}});
    EXPECT_EQ(r.actions, (std::vector<A>{A::SendAuth, A::Abort}));
    EXPECT_EQ(r.st.lasterror, teop_TLS_FAILURE);
}

// A proxy asks for credentials and resets the connection: OpenVPN is restarted
// once per reset and both credential sets go out again.
TEST(ConnectStepsTest, ProxyResetRestartsAndResendsBothCredentials) {
    const std::vector<const char*> needAuth{">PASSWORD:Need 'Auth' username/password"};
    // Trace: the proxy request sets HTTP_AUTH_REQ and HTTPAuthRequestNeeded, and the reset with
    // that flag gives HTTPPROXY_RECONNECTING, answered by Restart. drive then clears the old
    // effects and returns to hold, the new 'Auth' request starts the second round, and CONNECTED
    // after the second proxy credentials ends it with success.
    const DriveResult r = drive(
        needAuth,
        {
            {A::SendAuth, {">STATE:1,TCP_CONNECT,,,,,,", ">PASSWORD:Need 'HTTP Proxy' username/password"}},
            {A::SendProxyAuth, {">STATE:1,RECONNECTING,connection-reset,,,,,"}},
            {A::Restart, {">PASSWORD:Need 'Auth' username/password"}},
            {A::SendAuth, {">PASSWORD:Need 'HTTP Proxy' username/password"}},
            {A::SendProxyAuth,
             {">STATE:1,TCP_CONNECT,,,,,,", ">STATE:1,WAIT,,,,,,",
              ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,"}},
        });
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.actions, (std::vector<A>{A::SendAuth, A::SendProxyAuth, A::Restart, A::SendAuth,
                                         A::SendProxyAuth, A::Connected}));
}

// A rejected proxy credential is a proxy failure, HTTP_AUTH_FAILURE, never a login failure, and it
// ends the attempt with Stop rather than Abort.
TEST(ConnectStepsTest, RejectedProxyCredentialsStop) {
    const DriveResult r =
        drive({">PASSWORD:Need 'Auth' username/password"},
              {{A::SendAuth, {">PASSWORD:Need 'HTTP Proxy' username/password"}},
               {A::SendProxyAuth,
                {">PASSWORD:Verification Failed: 'HTTP Proxy' ['previous auth credentials failed']"}}});
    EXPECT_EQ(r.actions, (std::vector<A>{A::SendAuth, A::SendProxyAuth, A::Stop}));
    EXPECT_EQ(r.st.lasterror, teop_HTTP_AUTH_FAILURE);
    EXPECT_NE(r.st.lasterror, teop_AUTH_FAILURE);
}

// The real OpenVPN with a proxy that refuses the credentials (recorded in the
// lab): it retries with the same credentials and then reports a proxy error.
TEST(ConnectStepsTest, RefusedProxyCredentialsEndInAProxyFailure) {
    // The repeated TCP_CONNECT lines leave the state unchanged. The final 'HTTP proxy error' with
    // the proxy flag set becomes HTTP_AUTH_FAILED, so the machine stops.
    const DriveResult r = drive(
        {">PASSWORD:Need 'Auth' username/password"},
        {{A::SendAuth,
          {">STATE:1797118749,TCP_CONNECT,,,,,,", ">STATE:1797118749,TCP_CONNECT,,,,,,",
           ">PASSWORD:Need 'HTTP Proxy' username/password"}},
         {A::SendProxyAuth,
          {"SUCCESS: 'HTTP Proxy' password entered, but not yet verified",
           ">STATE:1797118868,TCP_CONNECT,,,,,,", ">STATE:1797118868,TCP_CONNECT,,,,,,",
           ">STATE:1797118869,TCP_CONNECT,,,,,,", ">STATE:1797118869,RECONNECTING,HTTP proxy error,,,,,"}}});
    EXPECT_EQ(r.actions, (std::vector<A>{A::SendAuth, A::SendProxyAuth, A::Stop}));
    EXPECT_EQ(r.st.lasterror, teop_HTTP_AUTH_FAILURE);
}

// Without Observe, Perform alone moves the steps. Hold keeps the machine at FirstState and
// CONNECTING moves it to Connecting. The first CONNECTERROR pass still returns None and only the
// second returns Abort. Once finished, a later Perform returns None even for CONNECTED, and
// Succeeded stays false.
TEST(ConnectStepsTest, StepsWaitWhileConditionsDoNotHold) {
    TConnectSteps steps;
    EXPECT_EQ(steps.Perform(top_HOLD_RELEASE), A::None);
    EXPECT_EQ(steps.Current(), TConnectStep::FirstState);
    EXPECT_EQ(steps.Perform(top_CONNECTING), A::None);
    EXPECT_EQ(steps.Current(), TConnectStep::Connecting);
    EXPECT_EQ(steps.Perform(top_CONNECTING), A::None);
    EXPECT_EQ(steps.Current(), TConnectStep::Connecting);
    EXPECT_EQ(steps.Perform(top_CONNECTERROR), A::None);
    EXPECT_EQ(steps.Perform(top_CONNECTERROR), A::Abort);
    EXPECT_TRUE(steps.Finished());
    EXPECT_FALSE(steps.Succeeded());
    EXPECT_EQ(steps.Perform(top_CONNECTED), A::None);
}

} // namespace
