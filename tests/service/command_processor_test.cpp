/*
 * Tests of TCommandProcessor, which takes one received line and the peer's address and returns the
 * reply bytes and whether to close the connection. Harness fills a TCommandEnv with a log sink, a
 * client list, a fixed clock and OS text, plus a RecordingRunner for route commands and a
 * ScriptedBridge for the l2ovl3 commands. That lets each reply be compared byte for byte and each
 * outside call be inspected. Every line is logged with the "[telnet], " prefix before it is
 * handled. The tests cover how command words match, route output, the bridge start fields, bridge
 * result codes and a real bridge object.
 */
#include "service/bridge/l2ovl3.h"
#include "service/host/command_processor.h"
#include "shared/U_log.h"
#include "tests/service/fakes.h"

#include <gtest/gtest.h>

namespace {

// A fixed clock makes the "time" reply reproducible.
const QDateTime kNow(QDate(2026, 12, 11), QTime(9, 53, 10));

struct Harness {
    QStringList log;
    QList<TClientInfo> clients;
    RecordingRunner runner;
    ScriptedBridge bridge;
    // processor is built last, so log, clients, runner and bridge already exist when makeEnv hands
    // out pointers and lambdas that refer to them.
    TCommandProcessor processor{makeEnv()};

    TCommandEnv makeEnv() {
        TCommandEnv env;
        // The lambdas capture this, so they read and write this Harness's own log and client list.
        env.log = [this](const QString& s) { log << s; };
        env.connectedClients = [this] { return clients; };
        env.now = [] { return kNow; };
        env.osText = [] { return QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1.0"); };
        env.routeRunner = &runner;
        env.bridge = &bridge;
        return env;
    }
    TCommandReply send(const QString& line) {
        // The peer address is fixed; it shows up in the HTTP rejection log line.
        return processor.MsgServerProcessData(line, "127.0.0.1:40000");
    }
};

// The trailing blank after each l2ovl3 command name is part of the expected bytes.
const QByteArray kHelp = "Commands are:\r\n"
                         "  exit\r\n"
                         "  who\r\n"
                         "  time\r\n"
                         "  version\r\n"
                         "  system\r\n"
                         "  l2ovl3_start \r\n"
                         "  l2ovl3_stop \r\n"
                         "  l2ovl3_getmacs \r\n"
                         "  route [add, delete]\r\n";

struct ReplyCase {
    const char* name;
    QString line;
    QByteArray reply;
    bool close;
};

// The table shows the matching rules. help, version, exit, system, time and who match with ASCII
// case folded, while route and l2ovl3 commands are case-sensitive. A stray blank makes a line
// unknown, and "routes" is handled as route. An HTTP request line or Host header gets an empty
// reply and a close. A start with fewer than four fields gives -255, and a first field other than
// exactly "tap" gives 0.
const ReplyCase kReplyTestCases[] = {
    ReplyCase{"help", "help", kHelp, false}, ReplyCase{"HELP", "HELP", kHelp, false},
    ReplyCase{"Help", "hElP", kHelp, false}, ReplyCase{"version", "version", "2.1.0\r\n", false},
    ReplyCase{"VERSION", "VERSION", "2.1.0\r\n", false}, ReplyCase{"exit", "exit", "", true},
    ReplyCase{"Exit", "Exit", "", true},
    ReplyCase{"system", "system", "Linux Debian GNU/Linux 12 (bookworm) 6.1.0\r\n", false},
    ReplyCase{"time", "TIME", ulog::LocaleDateTimeText(kNow).toUtf8() + "\r\n", false},
    ReplyCase{"empty", "", "Unknown command: ''\r\n", false},
    ReplyCase{"unknown", "hello", "Unknown command: 'hello'\r\n", false},
    ReplyCase{"help_with_blank", "help ", "Unknown command: 'help '\r\n", false},
    ReplyCase{"leading_blank", " version", "Unknown command: ' version'\r\n", false},
    ReplyCase{"Route_is_case_sensitive", "Route add 10.1.0.0 mask 255.255.0.0 10.0.1.1",
              "Unknown command: 'Route add 10.1.0.0 mask 255.255.0.0 10.0.1.1'\r\n", false},
    ReplyCase{"L2ovl3_is_case_sensitive", "L2OVL3_STOP", "Unknown command: 'L2OVL3_STOP'\r\n", false},
    ReplyCase{"routes_goes_to_route", "routes", "FAIL\r\n", false},
    ReplyCase{"route_alone", "route", "FAIL\r\n", false},
    // Only ASCII letters fold: the long s does not become "s".
    ReplyCase{"no_unicode_folding", QStringLiteral(u"\u017Fystem"),
              QByteArray("Unknown command: '\xC5\xBFystem'\r\n"), false},
    ReplyCase{"start_not_enough_fields", "l2ovl3_start tap,1.2.3.4", "FAIL,-255\r\n", false},
    ReplyCase{"start_without_arguments", "l2ovl3_start", "FAIL,-255\r\n", false},
    ReplyCase{"start_not_tap", "l2ovl3_start tun,1.2.3.4,7801,1.2.3.1", "FAIL,0\r\n", false},
    ReplyCase{"start_tap_is_case_sensitive", "l2ovl3_start TAP,1.2.3.4,7801,1.2.3.1", "FAIL,0\r\n", false},
    ReplyCase{"getmacs_while_stopped", "l2ovl3_getmacs", "FAIL\r\n", false},
    ReplyCase{"stop_while_stopped", "l2ovl3_stop", "OK\r\n", false},
    ReplyCase{"http_request_line", "GET / HTTP/1.1", "", true},
    ReplyCase{"http_post", "POST /x?a=b HTTP/1.0", "", true},
    ReplyCase{"http_host_header", "Host: 127.0.0.1:7800", "", true},
    ReplyCase{"http_host_header_lower", "host:localhost", "", true},
    ReplyCase{"get_without_http_is_unknown", "GET /", "Unknown command: 'GET /'\r\n", false},
    ReplyCase{"lowercase_get_is_unknown", "get / HTTP/1.1", "Unknown command: 'get / HTTP/1.1'\r\n", false}};

// Each case gets a fresh Harness, so bridge or runner state never carries over between cases. The
// first log line is always the raw line.
TEST(ReplyTest, AnswersExactly) {
    for (const ReplyCase& c : kReplyTestCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const TCommandReply r = h.send(c.line);
        EXPECT_EQ(r.data, c.reply);
        EXPECT_EQ(r.closeAfter, c.close);
        EXPECT_EQ(h.log.value(0), QStringLiteral("[telnet], ") + c.line);
    }
}

// Even though the URL carries a route command, nothing reaches the runner; the line is logged as
// received and then as rejected, with the peer address.
TEST(CommandProcessorTest, HttpRequestIsLoggedAsRejected) {
    Harness h;
    h.send("GET /route%20add HTTP/1.1");
    EXPECT_EQ(h.log, (QStringList{"[telnet], GET /route%20add HTTP/1.1",
                                  "[telnet], rejected HTTP request from 127.0.0.1:40000"}));
    EXPECT_TRUE(h.runner.calls.isEmpty());
}

// The log shows LF and CR as \x0a and \x0d, so a forged line cannot pose as its own log entry,
// while the reply echoes the bytes unchanged.
TEST(CommandProcessorTest, ControlCharactersAreEscapedInTheLogButEchoedAsReceived) {
    Harness h;
    const TCommandReply r = h.send(QStringLiteral("x\n2026 FAIL: forged\r"));
    EXPECT_EQ(r.data, QByteArray("Unknown command: 'x\n2026 FAIL: forged\r'\r\n"));
    EXPECT_EQ(h.log.first(), QStringLiteral("[telnet], x\\x0a2026 FAIL: forged\\x0d"));
}

// Clients are listed in the order connectedClients returns them, not sorted by time. Each gets its
// own line with "address:port" and the locale time.
TEST(CommandProcessorTest, WhoListsClientsAsGiven) {
    Harness h;
    const QDateTime t1(QDate(2026, 1, 2), QTime(3, 4, 5));
    const QDateTime t2(QDate(2026, 1, 2), QTime(3, 4, 9));
    h.clients = {{"127.0.0.1", 50002, t2}, {"127.0.0.1", 50001, t1}};
    const QByteArray expected = "There are 2 connected users:\r\n127.0.0.1:50002 " +
                                ulog::LocaleDateTimeText(t2).toUtf8() + "\r\n127.0.0.1:50001 " +
                                ulog::LocaleDateTimeText(t1).toUtf8() + "\r\n";
    EXPECT_EQ(h.send("WHO").data, expected);
}

TEST(CommandProcessorTest, RouteReplyCarriesTheProgramOutputWithCrLf) {
    Harness h;
    h.runner.next.output = "RTNETLINK answers: File exists\n";
    const TCommandReply r = h.send("route add 10.1.0.0 mask 255.255.0.0 10.0.1.1");
    EXPECT_EQ(r.data, QByteArray("OK, \r\nRTNETLINK answers: File exists\r\n\r\n"));
    ASSERT_EQ(h.runner.calls.size(), 1);
    EXPECT_EQ(h.runner.calls[0],
              (QStringList{"/usr/sbin/ip", "route", "add", "10.1.0.0/16", "via", "10.0.1.1"}));
    EXPECT_EQ(h.runner.timeouts[0], route::kDefaultTimeLimitMs);
}

// "delete" is passed to ip as "del". With no output, the reply is just the two line ends.
TEST(CommandProcessorTest, RouteWithoutOutput) {
    Harness h;
    EXPECT_EQ(h.send("route delete 10.1.0.0 mask 255.255.0.0 10.0.1.1").data, QByteArray("OK, \r\n\r\n"));
    EXPECT_EQ(h.runner.calls[0][2], QStringLiteral("del"));
}

// A timeout answers FAIL whatever the program printed.
TEST(CommandProcessorTest, RouteThatRunsOutOfTimeFails) {
    Harness h;
    h.runner.next.timedOut = true;
    EXPECT_EQ(h.send("route add 10.1.0.0 mask 255.255.0.0 10.0.1.1").data, QByteArray("FAIL\r\n"));
}

// --- the bridge commands ---------------------------------------------------

TEST(BridgeCommandTest, StartParsesAllFieldsAndAnswersOk) {
    Harness h;
    // The fields after "tap" are address, port, router, type, text and logging, and the text keeps
    // its blank. The second log line also carries the capture library version that the bridge
    // reports.
    EXPECT_EQ(h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1,3,a b,1").data, QByteArray("OK\r\n"));
    EXPECT_EQ(h.bridge.startArgs, (QStringList{"10.0.0.5", "7801", "10.0.0.1", "3", "a b", "1"}));
    EXPECT_EQ(h.log, (QStringList{"[telnet], l2ovl3_start tap,10.0.0.5,7801,10.0.0.1,3,a b,1",
                                  "[StartL2ovL3], with params : 10.0.0.5,7801,10.0.0.1,3,a b,1, PCAP:libpcap "
                                  "version 1.10.3",
                                  "[StartL2ovL3], Result: OK"}));
}

// An empty or non-numeric type or logging field becomes "0", and "$10" is read as hex, so 16.
TEST(BridgeCommandTest, OptionalFieldsDefault) {
    Harness h;
    h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1,,,");
    EXPECT_EQ(h.bridge.startArgs, (QStringList{"10.0.0.5", "7801", "10.0.0.1", "0", "", "0"}));
    h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1,x,,yes");
    EXPECT_EQ(h.bridge.startArgs, (QStringList{"10.0.0.5", "7801", "10.0.0.1", "0", "", "0"}));
    h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1,$10");
    EXPECT_EQ(h.bridge.startArgs[3], QStringLiteral("16"));
}

// A live bridge is stopped before any start is checked. That is why the refused "tun" start still
// counts a second stop and leaves the bridge not live.
TEST(BridgeCommandTest, RunningBridgeIsStoppedBeforeANewStart) {
    Harness h;
    h.bridge.live = true;
    EXPECT_EQ(h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1").data, QByteArray("OK\r\n"));
    EXPECT_EQ(h.bridge.stops, 1);
    // Also when the new start is refused.
    h.send("l2ovl3_start tun,1,2,3");
    EXPECT_EQ(h.bridge.stops, 2);
    EXPECT_FALSE(h.bridge.live);
}

// An uninitialized bridge gives -250, and start is never called.
TEST(BridgeCommandTest, StartBeforeInitIsRefused) {
    Harness h;
    h.bridge.initialized = false;
    EXPECT_EQ(h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1").data, QByteArray("FAIL,-250\r\n"));
    EXPECT_EQ(h.log.last(), QStringLiteral("[StartL2ovL3], FAILED, Result: -250"));
    EXPECT_TRUE(h.bridge.startArgs.isEmpty());
}

// A version text of "not loaded!!" gives -251 before start is called.
TEST(BridgeCommandTest, CaptureLibraryMissing) {
    Harness h;
    h.bridge.version = "not loaded!!";
    EXPECT_EQ(h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1").data, QByteArray("FAIL,-251\r\n"));
    EXPECT_EQ(h.log.last(), QStringLiteral("[StartL2ovL3], FAILED, Result: PCAP not installed or loaded"));
    EXPECT_TRUE(h.bridge.startArgs.isEmpty());
}

TEST(BridgeCommandTest, NotEnoughParametersIsLogged) {
    Harness h;
    h.send("l2ovl3_start tap,1.2.3.4,7801");
    EXPECT_EQ(h.log.last(), QStringLiteral("[StartL2ovL3], failure : not enough parameters"));
}

struct ResultCase {
    int code;
    const char* logLine;
};

// Some codes have their own log text and the rest get "FAILED, Result: n". The -252 text lists the
// adapters the bridge reports.
const ResultCase kStartResultTestCases[] = {
    ResultCase{-252, "[StartL2ovL3], Result: Could not find TAP Adapter. Here is what we have: eth0,lo"},
    ResultCase{-154, "[StartL2ovL3], Result: Startroutine: Could not set IP/Mask for Adapter"},
    ResultCase{-153, "[StartL2ovL3], FAILED, Result: -153"},
    ResultCase{-152, "[StartL2ovL3], Result: Startroutine: PCAP Monitor not connected"},
    ResultCase{-151, "[StartL2ovL3], Result: Startroutine: Exception to Start"},
    ResultCase{-254, "[StartL2ovL3], FAILED, Result: -254"}};

// The reply is always "FAIL," followed by the code; only the log line varies.
TEST(StartResultTest, FailureCodesAreAnsweredAndLogged) {
    for (const ResultCase& c : kStartResultTestCases) {
        Harness h;
        h.bridge.startResult = c.code;
        EXPECT_EQ(h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1").data,
                  QStringLiteral("FAIL,%1\r\n").arg(c.code).toUtf8());
        EXPECT_EQ(h.log.last(), QString::fromUtf8(c.logLine));
    }
}

// After a start, getmacs answers "OK," plus the bridge's MAC text, even when it is empty. A failed
// stop answers FAIL, and once a stop succeeds, getmacs answers FAIL too.
TEST(BridgeCommandTest, StopAndGetMacs) {
    Harness h;
    h.send("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1");
    EXPECT_EQ(h.send("l2ovl3_getmacs").data, QByteArray("OK,\r\n"));
    h.bridge.macs = "02-00-00-00-00-01,02-00-00-00-00-02";
    EXPECT_EQ(h.send("l2ovl3_getmacs").data, QByteArray("OK,02-00-00-00-00-01,02-00-00-00-00-02\r\n"));
    h.bridge.stopWorks = false;
    EXPECT_EQ(h.send("l2ovl3_stop").data, QByteArray("FAIL\r\n"));
    h.bridge.stopWorks = true;
    EXPECT_EQ(h.send("l2ovl3_stop").data, QByteArray("OK\r\n"));
    EXPECT_EQ(h.send("l2ovl3_getmacs").data, QByteArray("FAIL\r\n"));
}

// Here the real bridge is wrapped in TL2ovL3Port without being initialized, and only the bridge is
// set in the environment. Start is refused with -250, getmacs fails and stop still answers OK.
TEST(BridgeCommandTest, RealBridgeObjectRefusesAStartBeforeInit) {
    TForm_L2ovL3 bridge;
    TL2ovL3Port port(bridge);
    TCommandEnv env;
    env.bridge = &port;
    TCommandProcessor p(env);
    EXPECT_EQ(p.MsgServerProcessData("l2ovl3_start tap,10.0.0.5,7801,10.0.0.1", "x").data,
              QByteArray("FAIL,-250\r\n"));
    EXPECT_EQ(p.MsgServerProcessData("l2ovl3_getmacs", "x").data, QByteArray("FAIL\r\n"));
    EXPECT_EQ(p.MsgServerProcessData("l2ovl3_stop", "x").data, QByteArray("OK\r\n"));
}

} // namespace
