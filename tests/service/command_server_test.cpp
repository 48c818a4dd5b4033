// The command server over real loopback sockets (any free port).
#include "service/host/command_server.h"
#include "tests/service/fakes.h"
#include "tests/service/test_support.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using svctest::WaitFor;

namespace {

// Every connection receives this before any reply.
const QByteArray kBanner = "Welcome to Velnor server\r\n";

class CommandServerTest : public ::testing::Test {
protected:
    // EnsureApp runs before the server or any socket is made. Listening on port 0 lets the system
    // pick a free port, which Port() then reports.
    void SetUp() override {
        svctest::EnsureApp();
        TCommandEnv env;
        env.log = [this](const QString& s) { log << s; };
        env.now = [] { return QDateTime::currentDateTime(); };
        env.osText = [] { return QStringLiteral("Linux x y"); };
        env.routeRunner = &runner;
        env.bridge = &bridge;
        server = std::make_unique<TCommandServer>(env);
        ASSERT_TRUE(server->Listen(QHostAddress::LocalHost, 0));
    }

    std::unique_ptr<QTcpSocket> connectClient() {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, server->Port());
        // EXPECT rather than ASSERT, so the socket is returned even if it never connects and the
        // test fails later on its reads.
        EXPECT_TRUE(WaitFor([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        return s;
    }

    // Reads until the socket holds n bytes (or is closed / the time is up).
    static QByteArray readBytes(QTcpSocket& s, qsizetype n, int timeoutMs = 5000) {
        QByteArray got;
        WaitFor(
            [&] {
                got += s.readAll();
                return got.size() >= n || s.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        got += s.readAll();
        return got;
    }

    static bool waitClosed(QTcpSocket& s) {
        return WaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; });
    }

    QStringList log;
    RecordingRunner runner;
    ScriptedBridge bridge;
    std::unique_ptr<TCommandServer> server;
};

// Three commands in one write are answered in order, and the connection stays open.
TEST_F(CommandServerTest, BannerThenPipelinedCommandsInOrder) {
    auto c = connectClient();
    c->write("version\r\nhelp\r\nnope\r\n");
    const QByteArray expected =
        kBanner + "2.1.0\r\n" + TCommandProcessor::HelpText() + "Unknown command: 'nope'\r\n";
    EXPECT_EQ(readBytes(*c, expected.size()), expected);
    EXPECT_EQ(c->state(), QAbstractSocket::ConnectedState);
}

// exit closes the connection, so the route line written after it never reaches the runner, and
// only the banner and version reply arrive.
TEST_F(CommandServerTest, ExitClosesAndLinesBehindItAreNotHandled) {
    auto c = connectClient();
    c->write("version\r\nexit\r\nroute add 10.1.0.0 mask 255.255.0.0 10.0.1.1\r\n");
    EXPECT_TRUE(waitClosed(*c));
    EXPECT_EQ(c->readAll(), kBanner + "2.1.0\r\n");
    EXPECT_TRUE(runner.calls.isEmpty());
}

// The second client connected later, so its port appears on the first user line and the first
// client's port on the second.
TEST_F(CommandServerTest, WhoListsTheNewestClientFirst) {
    auto first = connectClient();
    EXPECT_EQ(readBytes(*first, kBanner.size()), kBanner);
    auto second = connectClient();
    EXPECT_EQ(readBytes(*second, kBanner.size()), kBanner);
    ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 2; }));
    first->write("who\r\n");
    QByteArray reply;
    WaitFor([&] {
        reply += first->readAll();
        return reply.count("\r\n") >= 3;
    });
    const QList<QByteArray> lines = reply.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "There are 2 connected users:\r");
    EXPECT_TRUE(lines[1].startsWith("127.0.0.1:" + QByteArray::number(second->localPort()) + " "));
    EXPECT_TRUE(lines[2].startsWith("127.0.0.1:" + QByteArray::number(first->localPort()) + " "));

    second->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 1; }));
}

// 3000 bytes with no line end pass the 2048-byte limit, so the server logs it with the peer
// address and closes without replying.
TEST_F(CommandServerTest, OverlongLineClosesWithoutReply) {
    auto c = connectClient();
    c->write(QByteArray(3000, 'a'));
    EXPECT_TRUE(waitClosed(*c));
    EXPECT_EQ(c->readAll(), kBanner);
    EXPECT_TRUE(log.last().startsWith("[telnet], line longer than 2048 bytes from 127.0.0.1:"));
    EXPECT_TRUE(WaitFor([&] { return server->ClientCount() == 0; }));
}

// A 2048-byte line plus CRLF is still answered, so the limit does not count the line end.
TEST_F(CommandServerTest, LineOfTheFullLimitIsAnswered) {
    auto c = connectClient();
    const QByteArray longLine(2048, 'z');
    c->write(longLine + "\r\n");
    const QByteArray expected = kBanner + "Unknown command: '" + longLine + "'\r\n";
    EXPECT_EQ(readBytes(*c, expected.size()), expected);
}

// The POST line closes the connection before the body's route line is read, so nothing reaches the
// runner.
TEST_F(CommandServerTest, BrowserRequestIsCutOffBeforeItsBody) {
    auto c = connectClient();
    const quint16 port = c->localPort();
    c->write("POST / HTTP/1.1\r\nHost: 127.0.0.1:7800\r\nContent-Type: text/plain\r\n\r\n"
             "route add 10.1.0.0 mask 255.255.0.0 10.0.1.1\r\n");
    EXPECT_TRUE(waitClosed(*c));
    EXPECT_EQ(c->readAll(), kBanner);
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[telnet], rejected HTTP request from 127.0.0.1:%1").arg(port)));
}

// Each of the three bad bytes comes back as U+FFFD (EF BF BD), and the next command on the same
// connection is still answered.
TEST_F(CommandServerTest, InvalidUtf8IsAnsweredAndTheConnectionStays) {
    auto c = connectClient();
    c->write("\xFF\xFE\xC3\r\nversion\r\n");
    const QByteArray expected =
        kBanner + "Unknown command: '\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD'\r\n2.1.0\r\n";
    EXPECT_EQ(readBytes(*c, expected.size()), expected);
}

// Every reply must arrive complete and in order; the time limit is raised to 60 s for the volume.
TEST_F(CommandServerTest, ClientThatDoesNotReadLosesNoReplies) {
    auto c = connectClient();
    const int n = 20000; // about 2.8 MB of help text, far more than the unsent-bytes limit
    QByteArray burst;
    for (int i = 0; i < n; ++i)
        burst += "help\r\n";
    c->write(burst);
    const QByteArray expected = kBanner + TCommandProcessor::HelpText().repeated(n);
    const QByteArray got = readBytes(*c, expected.size(), 60000);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// All 64 clients connect without waiting for each other. Each must get the banner and version and
// then be closed, and the server's client count must drop back to 0.
TEST_F(CommandServerTest, ManyClientsAtOnce) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 64; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, server->Port());
        clients.push_back(std::move(s));
    }
    for (auto& s : clients)
        s->write("version\r\nexit\r\n");
    const QByteArray expected = kBanner + "2.1.0\r\n";
    std::vector<QByteArray> got(clients.size());
    EXPECT_TRUE(WaitFor(
        [&] {
            bool all = true;
            for (size_t i = 0; i < clients.size(); ++i) {
                got[i] += clients[i]->readAll();
                all = all && clients[i]->state() == QAbstractSocket::UnconnectedState;
            }
            return all;
        },
        20000));
    for (size_t i = 0; i < clients.size(); ++i) {
        got[i] += clients[i]->readAll();
        EXPECT_EQ(got[i], expected) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return server->ClientCount() == 0; }));
}

} // namespace
