// Who the management console belongs to, judged from socket table rows: the
// other end of the engine's connection and every listener on the port must
// belong to the expected user; a connection not yet accepted is asked again.
#include "client/vpn/console_owner.h"

#include <gtest/gtest.h>

using ovpn::JudgeConsoleOwner;
using ovpn::TConsoleOwnerVerdict;
using platform::TTcpSocketInfo;

namespace {

// One loopback address as a 32-bit number, used for both ends of every connection row, so the rows
// differ only in ports, uid and inode.
constexpr quint32 kLo = 0x7F000001;
constexpr quint16 kConsole = 3334;
// The local port of the engine's own connection. A console end whose remote port is any other port
// (kClient + 1 below) is not the engine's connection, and on its own it gives Unknown.
constexpr quint16 kClient = 40000;

// A listening row on the console port with no remote end and inode 100; addr 0 gives the
// any-address listener case.
TTcpSocketInfo listener(quint32 uid, quint32 addr = kLo) {
    return {addr, kConsole, 0, 0, true, uid, 100};
}
// The console's end of a connection from clientPort.
TTcpSocketInfo serverEnd(quint32 uid, quint64 inode, quint16 clientPort = kClient) {
    // Inode 0 is what the cases use for a connection still waiting in the listen queue, not yet
    // accepted by any process.
    return {kLo, kConsole, kLo, clientPort, false, uid, inode};
}

// One table case: the socket rows, the uid the console should belong to, the expected verdict and,
// for an impostor only, the uid the verdict must name.
struct OwnerCase {
    const char* name;
    QList<TTcpSocketInfo> table;
    quint32 expectedUid;
    TConsoleOwnerVerdict::Kind kind;
    quint32 uid;
};

class ConsoleOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ConsoleOwnerTest, Judges) {
    const OwnerCase& c = GetParam();
    const TConsoleOwnerVerdict v = JudgeConsoleOwner(c.table, kConsole, kClient, c.expectedUid);
    EXPECT_EQ(v.kind, c.kind) << c.name;
    // The verdict's uid is only checked for Impostor; for the other kinds the test does not care
    // what it holds.
    if (c.kind == TConsoleOwnerVerdict::Impostor) {
        EXPECT_EQ(v.uid, c.uid) << c.name;
    }
}

// How the cases decide, read from the table. The engine's accepted end (inode not 0) must carry
// the expected uid, and then no listener is needed. An accepted end of another uid is an Impostor
// with that uid, even when the expected user listens now. A queued end (uid 0, inode 0) defers to
// the listener: Impostor for a foreign one, Pending for the expected one. With no row for kClient
// the verdict is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Tables, ConsoleOwnerTest,
    ::testing::Values(
        OwnerCase{
            "root listener accepted", {listener(0), serverEnd(0, 7)}, 0, TConsoleOwnerVerdict::Trusted, 0},
        OwnerCase{"listener on any address",
                  {listener(0, 0), serverEnd(0, 7)},
                  0,
                  TConsoleOwnerVerdict::Trusted,
                  0},
        OwnerCase{"listener closed after accepting", {serverEnd(0, 7)}, 0, TConsoleOwnerVerdict::Trusted, 0},
        OwnerCase{"other user's listener",
                  {listener(65534), serverEnd(65534, 7)},
                  0,
                  TConsoleOwnerVerdict::Impostor,
                  65534},
        // Older kernels show a queued connection as uid 0: the listener decides.
        OwnerCase{"other user's listener, not yet accepted",
                  {listener(1000), serverEnd(0, 0)},
                  0,
                  TConsoleOwnerVerdict::Impostor,
                  1000},
        OwnerCase{"accepted by another user, listener gone",
                  {serverEnd(1000, 7)},
                  0,
                  TConsoleOwnerVerdict::Impostor,
                  1000},
        OwnerCase{"accepted by another user, root listens now",
                  {listener(0), serverEnd(1000, 7)},
                  0,
                  TConsoleOwnerVerdict::Impostor,
                  1000},
        OwnerCase{
            "queued at a root listener", {listener(0), serverEnd(0, 0)}, 0, TConsoleOwnerVerdict::Pending, 0},
        OwnerCase{"only another client's connection",
                  {listener(0), serverEnd(0, 7, kClient + 1)},
                  0,
                  TConsoleOwnerVerdict::Unknown,
                  0},
        OwnerCase{"our end next to a root one",
                  {listener(0), serverEnd(0, 7, kClient + 1), serverEnd(1000, 8)},
                  0,
                  TConsoleOwnerVerdict::Impostor,
                  1000},
        OwnerCase{"connection gone", {listener(0)}, 0, TConsoleOwnerVerdict::Unknown, 0},
        OwnerCase{"another expected user",
                  {listener(1000), serverEnd(1000, 7)},
                  1000,
                  TConsoleOwnerVerdict::Trusted,
                  0}),
    [](const ::testing::TestParamInfo<OwnerCase>& param) {
        // Parameter names may hold only letters, digits and underscores and must be unique, so
        // every other character becomes '_': "root listener accepted" turns into
        // root_listener_accepted.
        std::string n = param.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

} // namespace
