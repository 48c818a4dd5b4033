/*
 * Tests the route layer. The parsing helpers StrToIntDef, CheckIPValid and MaskPrefixLength are
 * checked first. ValidateRouteCommand accepts only the six-word shape "route add|delete IP mask
 * MASK GATEWAY" and turns it into an argv for the ip program. TRouteCommand::StartRouteCMD is
 * driven through a RecordingRunner, so its log, timeout and output can be checked without running
 * anything. The last group runs the real TSpawnRouteRunner on harmless shell commands to check
 * output capture, exit codes, the child's fixed environment, the time limit and the output cap.
 */
#include "service/host/route_command.h"
#include "tests/service/fakes.h"

#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace route;

namespace {

struct IntCase {
    const char* text;
    int value; // with default -1
};

// The parser accepts a leading blank, a sign, and the hex prefixes $, 0x, 0X or x. A trailing
// blank, an exponent, a fraction, a non-ASCII digit, a bare prefix or any trailing character gives
// the default. The value must fit a signed 32-bit int: $7FFFFFFF and -2147483648 pass, while
// $FFFFFFFF, 2147483648 and longer numbers give the default.
const IntCase kStrToIntDefTestCases[] = {IntCase{"0", 0},
                                         IntCase{"255", 255},
                                         IntCase{"300", 300},
                                         IntCase{"007", 7},
                                         IntCase{"+5", 5},
                                         IntCase{"-2", -2},
                                         IntCase{" 12", 12},
                                         IntCase{"12 ", -1},
                                         IntCase{"", -1},
                                         IntCase{"-", -1},
                                         IntCase{"1e3", -1},
                                         IntCase{"1.5", -1},
                                         IntCase{"$ff", 255},
                                         IntCase{"$FF", 255},
                                         IntCase{"0x10", 16},
                                         IntCase{"0X10", 16},
                                         IntCase{"x1A", 26},
                                         IntCase{"-$10", -16},
                                         IntCase{"$", -1},
                                         IntCase{"0x", -1},
                                         IntCase{"$FFFFFFFF", -1},
                                         IntCase{"$7FFFFFFF", 2147483647},
                                         IntCase{"$100000000", -1},
                                         IntCase{"2147483647", 2147483647},
                                         IntCase{"2147483648", -1},
                                         IntCase{"-2147483648", -2147483647 - 1},
                                         IntCase{"99999999999999999999", -1},
                                         IntCase{"\xEF\xBC\x91", -1} /* fullwidth digit one */,
                                         IntCase{"1;", -1},
                                         IntCase{"$(1)", -1}};

TEST(StrToIntDefTest, ReadsLikeDelphi) {
    for (const IntCase& c : kStrToIntDefTestCases) {
        // The default -1 cannot be told apart from a parsed -1, so no case in the table parses to
        // -1.
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(c.text), -1), c.value) << c.text;
    }
}

struct IpCase {
    const char* text;
    bool valid;
};

// Only the number of parts and how each part reads as an integer matter. 300 and -2 pass because
// there is no range check. A part that is empty, reads as -1, or carries shell characters, quotes
// or a newline fails, as does any count other than four.
const IpCase kCheckIPValidTestCases[] = {IpCase{"192.168.10.0", true},     IpCase{"300.1.1.1", true},
                                         IpCase{"0.0.0.0", true},          IpCase{"1.2.3", false},
                                         IpCase{"1.2.3.4.5", false},       IpCase{"1..3.4", false},
                                         IpCase{"1.2.3.", false},          IpCase{"", false},
                                         IpCase{"-1.2.3.4", false},        IpCase{"1.2.3.-1", false},
                                         IpCase{"-2.0.0.0", true},         IpCase{"+1.2.3.4", true},
                                         IpCase{"$a.0.0.1", true},         IpCase{"0x10.0.0.1", true},
                                         IpCase{"$FFFFFFFF.1.1.1", false}, IpCase{"1.2.3.4;", false},
                                         IpCase{"1.2.3.4;reboot", false},  IpCase{"1.2.3.$(id)", false},
                                         IpCase{"\"1.2.3.4\"", false},     IpCase{"1.2.3.4\n", false},
                                         IpCase{"1.2.3.4&&x", false},      IpCase{"1.2.3.`id`", false},
                                         IpCase{"1.2.3.4|x", false}};

TEST(CheckIPValidTest, FourIntegerPartsNoRange) {
    for (const IpCase& c : kCheckIPValidTestCases) {
        EXPECT_EQ(CheckIPValid(QString::fromUtf8(c.text)), c.valid) << c.text;
    }
}

struct MaskCase {
    const char* text;
    int prefix; // -1: refused
};

const MaskCase kMaskTestCases[] = {
    MaskCase{"255.255.255.0", 24}, MaskCase{"255.255.0.0", 16},     MaskCase{"255.255.255.255", 32},
    MaskCase{"0.0.0.0", 0},        MaskCase{"255.255.255.128", 25}, MaskCase{"128.0.0.0", 1},
    MaskCase{"$ff.$ff.0.0", 16},   MaskCase{"255.0.255.0", -1},     MaskCase{"255.255.255.1", -1},
    MaskCase{"0.255.255.255", -1}, MaskCase{"256.0.0.0", -1},       MaskCase{"255.255.-2.0", -1},
    MaskCase{"255.255.0", -1}};

TEST(MaskTest, ContiguousMasksOnly) {
    for (const MaskCase& c : kMaskTestCases) {
        const auto p = MaskPrefixLength(QString::fromUtf8(c.text));
        EXPECT_EQ(p.value_or(-1), c.prefix) << c.text;
    }
}

struct RouteCase {
    const char* name;
    QString line;
    bool valid;
    QStringList log;  // lines of the failed checks
    QStringList argv; // for valid lines
};

// A valid line becomes an argv for this path, with the destination written as address/prefix and
// the gateway after "via". The ip program is run directly with these arguments.
const QString kIp = QStringLiteral("/usr/sbin/ip");

const RouteCase kValidateTestCases[] = {
    RouteCase{"add",
              "route add 10.1.0.0 mask 255.255.0.0 10.0.1.1",
              true,
              {},
              {kIp, "route", "add", "10.1.0.0/16", "via", "10.0.1.1"}},
    RouteCase{"delete",
              "route delete 192.168.10.0 mask 255.255.255.0 10.0.1.1",
              true,
              {},
              {kIp, "route", "del", "192.168.10.0/24", "via", "10.0.1.1"}},
    RouteCase{"out_of_range_passes",
              "route add 300.1.1.1 mask 255.255.255.255 10.0.1.1",
              true,
              {},
              {kIp, "route", "add", "300.1.1.1/32", "via", "10.0.1.1"}},
    RouteCase{"two_blanks",
              "route add  10.1.0.0 mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid IP ()", "[StartRouteCMD], invalid mask cmd (10.1.0.0)",
               "[StartRouteCMD], invalid IP (mask)", "[StartRouteCMD], invalid route cmd elements (7)"},
              {}},
    RouteCase{"trailing_blank",
              "route add 10.1.0.0 mask 255.255.0.0 10.0.1.1 ",
              false,
              {"[StartRouteCMD], invalid route cmd elements (7)"},
              {}},
    RouteCase{"change",
              "route change 10.1.0.0 mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid route action cmd (change)"},
              {}},
    RouteCase{"words_are_case_sensitive",
              "route ADD 10.1.0.0 MASK 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid route action cmd (ADD)", "[StartRouteCMD], invalid mask cmd (MASK)"},
              {}},
    RouteCase{"three_parts",
              "route add 1.2.3 mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid IP (1.2.3)"},
              {}},
    RouteCase{"five_parts",
              "route add 1.2.3.4.5 mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid IP (1.2.3.4.5)"},
              {}},
    RouteCase{
        "routes",
        "routes",
        false,
        {"[StartRouteCMD], invalid route cmd (routes)", "[StartRouteCMD], invalid route cmd elements (1)"},
        {}},
    RouteCase{"non_contiguous_mask",
              "route add 10.1.0.0 mask 255.0.255.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid netmask, not a prefix (255.0.255.0)"},
              {}},
    RouteCase{"mask_out_of_range",
              "route add 10.1.0.0 mask 256.0.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid netmask, not a prefix (256.0.0.0)"},
              {}},
    RouteCase{"semicolon",
              "route add 10.1.0.0;touch /tmp/x mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid IP (10.1.0.0;touch)", "[StartRouteCMD], invalid mask cmd (/tmp/x)",
               "[StartRouteCMD], invalid IP (mask)", "[StartRouteCMD], invalid route cmd elements (7)"},
              {}},
    RouteCase{"command_substitution",
              "route add $(reboot) mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid IP ($(reboot))"},
              {}},
    RouteCase{"backticks",
              "route add 10.1.0.0 mask 255.255.0.0 `id`",
              false,
              {"[StartRouteCMD], invalid IP (`id`)"},
              {}},
    RouteCase{"quotes",
              "route add \"10.1.0.0\" mask 255.255.0.0 '10.0.1.1'",
              false,
              {"[StartRouteCMD], invalid IP (\"10.1.0.0\")", "[StartRouteCMD], invalid IP ('10.0.1.1')"},
              {}},
    RouteCase{"newline_inside_gateway",
              "route add 10.1.0.0 mask 255.255.0.0 10.0.1.1\nroute add 0.0.0.0 mask 0.0.0.0 1.1.1.1",
              false,
              {"[StartRouteCMD], invalid IP (10.0.1.1\\x0aroute)",
               "[StartRouteCMD], invalid route cmd elements (11)"},
              {}},
    RouteCase{"ampersand",
              "route add 10.1.0.0 mask 255.255.0.0 10.0.1.1&calc",
              false,
              {"[StartRouteCMD], invalid IP (10.0.1.1&calc)"},
              {}},
    RouteCase{"option_like_word",
              "route add -net mask 255.255.0.0 10.0.1.1",
              false,
              {"[StartRouteCMD], invalid IP (-net)"},
              {}}};

TEST(ValidateTest, SixWordShape) {
    for (const RouteCase& c : kValidateTestCases) {
        SCOPED_TRACE(c.name);
        const TRouteValidation v = ValidateRouteCommand(c.line);
        EXPECT_EQ(v.valid, c.valid);
        EXPECT_EQ(v.logLines, c.log);
        // The argv is checked only for valid lines. logLines must match exactly and in order, so
        // adding or reordering a check changes these expectations.
        if (v.valid) {
            EXPECT_EQ(RouteProgramArguments(v), c.argv);
        }
    }
}

// --- StartRouteCMD with a recording runner ---------------------------------

struct RouteHarness {
    QStringList log;
    RecordingRunner runner;
    // Log lines reach log through the callback. 1234 is the timeout in milliseconds that reaches
    // the runner, as the timeout tests confirm.
    TRouteCommand cmd{[this](const QString& s) { log << s; }, runner, 1234};
};

TEST(StartRouteCMDTest, RejectedLineRunsNothing) {
    RouteHarness h;
    QString out = "stale";
    // A refused line empties the output string and never calls the runner. After the lines for
    // each failed check, the log ends with an "invalid cmd" line quoting the whole input.
    EXPECT_FALSE(h.cmd.StartRouteCMD("route change 1.2.3.4 mask 255.0.0.0 1.1.1.1", out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(h.runner.calls.isEmpty());
    EXPECT_EQ(h.log,
              (QStringList{"[StartRouteCMD], invalid route action cmd (change)",
                           "[StartRouteCMD], invalid cmd (route change 1.2.3.4 mask 255.0.0.0 1.1.1.1)"}));
}

TEST(StartRouteCMDTest, SuccessLogsOutputAndFolders) {
    RouteHarness h;
    h.runner.next.output = "Error: Nexthop has invalid gateway.\n";
    h.runner.next.exitCode = 2;
    QString out;
    // A nonzero exit code (2 here) still returns true once the program started and ended in time.
    // Its output has LF turned into CR LF before it is returned and logged.
    EXPECT_TRUE(h.cmd.StartRouteCMD("route add 10.2.0.0 mask 255.255.0.0 192.168.77.1", out));
    EXPECT_EQ(out, QStringLiteral("Error: Nexthop has invalid gateway.\r\n"));
    EXPECT_EQ(h.runner.timeouts, QList<int>{1234});
    EXPECT_EQ(h.log, (QStringList{"[StartRouteCMD], route add 10.2.0.0 mask 255.255.0.0 192.168.77.1",
                                  "[StartRouteCMD], Result:\r\nError: Nexthop has invalid gateway.\r\n",
                                  "[StartRouteCMD], Systempath :/usr/sbin", "[StartRouteCMD], WindowsPath :/",
                                  "[StartRouteCMD], Handle :1"}));
}

TEST(StartRouteCMDTest, ProgramThatCannotStart) {
    RouteHarness h;
    h.runner.next = TRouteRunResult{false, false, -1, {}, "No such file or directory"};
    QString out;
    EXPECT_FALSE(h.cmd.StartRouteCMD("route add 10.2.0.0 mask 255.255.0.0 10.0.1.1", out));
    // mid(1) skips the first log line, which echoes the command. When the program could not start,
    // the runner's error is logged as the failure and no Handle line follows.
    EXPECT_EQ(h.log.mid(1),
              (QStringList{"[StartRouteCMD], failure :No such file or directory",
                           "[StartRouteCMD], Systempath :/usr/sbin", "[StartRouteCMD], WindowsPath :/"}));
}

TEST(StartRouteCMDTest, ProgramOutOfTimeFails) {
    RouteHarness h;
    h.runner.next.timedOut = true;
    QString out;
    // Running out of time returns false, and the message carries the configured 1234 ms.
    EXPECT_FALSE(h.cmd.StartRouteCMD("route add 10.2.0.0 mask 255.255.0.0 10.0.1.1", out));
    EXPECT_EQ(
        h.log[1],
        QStringLiteral("[StartRouteCMD], failure :route program did not end within 1234 ms and was killed"));
}

TEST(RouteOutputTextTest, LineEndsBecomeCrLf) {
    EXPECT_EQ(RouteOutputText("a\nb\r\nc"), QStringLiteral("a\r\nb\r\nc"));
    // A lone LF becomes CR LF, an existing CR LF is not doubled, NUL bytes are dropped, and empty
    // output gives an empty string.
    EXPECT_EQ(RouteOutputText(QByteArray("x\0y\n", 4)), QStringLiteral("xy\r\n"));
    EXPECT_EQ(RouteOutputText(""), QString());
}

// --- the real runner, with harmless programs -------------------------------

TEST(SpawnRouteRunnerTest, CapturesStdoutAndStderrAndExitCode) {
    TSpawnRouteRunner runner;
    // Both standard output and standard error end up in output, and the shell's exit status comes
    // back as exitCode.
    const auto r = runner.Run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 10000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, QByteArray("out\nerr\n"));
}

TEST(SpawnRouteRunnerTest, ArgumentsAreNotInterpretedByAShell) {
    QTemporaryDir dir;
    const QString marker = dir.filePath("x");
    TSpawnRouteRunner runner;
    // Each argv element reaches the program as one argument. echo prints the shell syntax back
    // unchanged and the marker file is never created, so no shell read these arguments.
    const auto r = runner.Run({"/bin/echo", "a;touch " + marker, "$(touch " + marker + ")"}, 10000);
    EXPECT_EQ(r.output, ("a;touch " + marker + " $(touch " + marker + ")\n").toUtf8());
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(SpawnRouteRunnerTest, ChildGetsNullInputFixedEnvironmentAndNoOtherDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY); // deliberately inheritable
    ASSERT_GE(fd, 0);
    // The constructor argument becomes the child's working directory, which the pwd line checks.
    TSpawnRouteRunner runner(QStringLiteral("/usr"));
    const QString script =
        QStringLiteral("cat; env | sort; pwd; test -e /proc/self/fd/%1 && echo leaked || echo closed")
            .arg(fd);
    // cat ends at once with no output only when its input is at end, as with /dev/null. The
    // inherited descriptor must be gone in the child. The environment must hold LC_ALL=C and a
    // fixed PATH, with no HOME and no LD_ variables.
    const auto r = runner.Run({"/bin/sh", "-c", script}, 10000);
    ::close(fd);
    const QStringList lines = QString::fromUtf8(r.output).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains("LC_ALL=C"));
    EXPECT_TRUE(lines.contains("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_TRUE(lines.contains("/usr"));
    EXPECT_TRUE(lines.contains("closed"));
    EXPECT_FALSE(lines.contains("leaked"));
    for (const QString& l : lines)
        EXPECT_FALSE(l.startsWith("HOME=") || l.startsWith("LD_")) << l.toStdString();
}

TEST(SpawnRouteRunnerTest, HungProgramIsKilledAtTheTimeLimit) {
    TSpawnRouteRunner runner;
    // exec turns the shell into sleep, so the process that gets killed is the one started. Output
    // written before the kill is still returned.
    const auto r = runner.Run({"/bin/sh", "-c", "echo before; exec sleep 60"}, 300);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.output, QByteArray("before\n"));
}

TEST(SpawnRouteRunnerTest, MissingProgramIsNotStarted) {
    TSpawnRouteRunner runner;
    // A path that does not exist gives started false and an error text instead of a result from a
    // child.
    const auto r = runner.Run({"/nonexistent/ip", "route"}, 1000);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.isEmpty());
}

TEST(SpawnRouteRunnerTest, OutputIsCapped) {
    TSpawnRouteRunner runner;
    // 200000 zero bytes exceed kOutputCap. Output stops at exactly the cap, and the child still
    // ends without hitting the time limit.
    const auto r = runner.Run({"/bin/sh", "-c", "head -c 200000 /dev/zero"}, 10000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.output.size(), TSpawnRouteRunner::kOutputCap);
}

} // namespace
