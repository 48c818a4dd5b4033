// The viewer's rows, its in-place refresh by key and the save file, on
// hand-made tables.

#include "client/netinfo/connection_rows.h"
#include "client/netinfo/netinfo_model.h"
#include "client/netinfo/netinfo_source.h"
#include "client/netinfo/netinfo_views.h"
#include "client/netinfo/row_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace {

using namespace netinfo;

// Parses a literal into an IpAddress: text with any ':' is taken as AF_INET6, all other text as
// AF_INET, and inet_pton writes the address bytes straight into a.bytes in network order.
IpAddress ip(const char* text) {
    IpAddress a;
    a.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
    ::inet_pton(a.family, text, a.bytes.data());
    return a;
}

// Builds a TCP SocketEntry that the tests then edit; pid defaults to 42 and the executable is
// always "/usr/bin/app", so an owned row's last cell reads "/usr/bin/app:42", as CellTexts
// expects.
SocketEntry tcp(const char* local, std::uint16_t lport, const char* remote, std::uint16_t rport,
                std::uint8_t state, int pid = 42) {
    SocketEntry s;
    s.protocol = IPPROTO_TCP;
    s.local = ip(local);
    s.remote = ip(remote);
    s.localPort = lport;
    s.remotePort = rport;
    s.linuxState = state;
    s.pid = pid;
    s.exePath = "/usr/bin/app";
    s.exeName = "app";
    return s;
}

SocketEntry udp(const char* local, std::uint16_t lport) {
    SocketEntry s =
        tcp(local, lport,
            local[0] == ':' || std::string(local).find(':') != std::string::npos ? "::" : "0.0.0.0", 0, 7);
    s.protocol = IPPROTO_UDP;
    return s;
}

// Collects cell c of every model row in row order, so a test can check both the texts and where
// refreshed rows ended up.
std::vector<QString> column(const NetinfoModel& m, int c) {
    std::vector<QString> out;
    for (int i = 0; i < m.rowCount(); ++i)
        out.push_back(m.row(i).cells.at(c));
    return out;
}

// numberText groups thousands with ',' even for QLocale::c(); endpointText puts IPv6 in brackets
// before the port and shows a default IpAddress as "?".
TEST(NetinfoRows, CellTexts) {
    const QLocale en(QLocale::English);
    EXPECT_EQ(numberText(en, 1234567), "1,234,567");
    EXPECT_EQ(numberText(QLocale::c(), 1234567), "1,234,567");
    EXPECT_EQ(macText({0, 0x1b, 0xac, 0x3d, 0x4e, 0xff}), "00-1b-ac-3d-4e-ff");
    EXPECT_EQ(macText({}), "");
    EXPECT_EQ(ipv4Netmask(24), "255.255.255.0");
    EXPECT_EQ(ipv4Netmask(0), "0.0.0.0");
    // A prefix of 19 fills two bytes (16 bits) and leaves 3 high bits for the third byte:
    // 0b11100000 = 224.
    EXPECT_EQ(ipv4Netmask(19), "255.255.224.0");
    EXPECT_EQ(endpointText(ip("fd77::1"), 443), "[fd77::1]:443");
    EXPECT_EQ(endpointText(ip("10.0.0.1"), 80), "10.0.0.1:80");
    EXPECT_EQ(endpointText(IpAddress{}, 80), "?");

    // The second argument false is "All Endpoints" off, which an ESTABLISHED row survives; with
    // pid 0 the owner cell falls back to "?:0".
    const auto rows = connectionRows({tcp("10.0.0.1", 5000, "10.0.0.2", 80, TCP_ESTABLISHED, 0)}, false);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].cells, (QStringList{"TCPv4", "10.0.0.1:5000", "10.0.0.2:80", "ESTABLISHED", "?:0"}));
    const auto own = connectionRows({tcp("::1", 5000, "::1", 80, TCP_SYN_SENT)}, false);
    EXPECT_EQ(own[0].cells, (QStringList{"TCPv6", "[::1]:5000", "[::1]:80", "SYN_SENT", "/usr/bin/app:42"}));
}

TEST(NetinfoRows, RoutesShowOnLinkAndTheInterfaceAddress) {
    RouteEntry onLink;
    onLink.destination = ip("10.99.0.0");
    onLink.gateway = ip("0.0.0.0");
    onLink.prefixLength = 24;
    onLink.ifIndex = 3;
    onLink.priority = 5;
    onLink.table = 254;
    RouteEntry v6 = onLink;
    v6.destination = ip("fd88::");
    v6.gateway = ip("fd77::2");
    v6.prefixLength = 48;
    RouteEntry other = onLink;
    other.table = 100; // a policy table: not shown
    AddrEntry a;
    a.address = ip("10.77.0.1");
    a.ifIndex = 3;
    const auto rows = routeRows({onLink, v6, other}, {a});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].cells,
              (QStringList{"IPv4", "10.99.0.0", "255.255.255.0", "On-link", "10.77.0.1", "5"}));
    // An IPv6 row folds the prefix into the destination ("fd88::/48"), leaves the mask cell empty
    // and shows the interface by its index ("3") instead of an address.
    EXPECT_EQ(rows[1].cells, (QStringList{"IPv6", "fd88::/48", "", "fd77::2", "3", "5"}));
    EXPECT_EQ(routeRows({onLink}, {})[0].cells.at(4), "0.0.0.0");
}

// A connection moving from SYN_SENT to ESTABLISHED keeps its row; a new one
// goes to the end; a gone one is deleted; nothing is re-sorted.
TEST(NetinfoModelUpdate, InPlaceByKey) {
    NetinfoModel m;
    const auto a = tcp("10.0.0.1", 5000, "10.0.0.9", 80, TCP_SYN_SENT);
    const auto b = tcp("10.0.0.1", 4000, "10.0.0.8", 80, TCP_ESTABLISHED);
    const auto c = tcp("10.0.0.1", 3000, "10.0.0.7", 80, TCP_ESTABLISHED);
    // The first fill of a view returns 0 from apply; compare the 2 returned by the refresh below,
    // where one row is inserted and one removed.
    EXPECT_EQ(m.apply(stConnections, connectionRows({a, b, c}, false)), 0);
    ASSERT_EQ(m.rowCount(), 3);

    // Connected only after the first fill, so these counters see just the refresh that follows.
    int inserted = 0, removed = 0, resets = 0;
    QObject::connect(&m, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int f, int l) { inserted += l - f + 1; });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int f, int l) { removed += l - f + 1; });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });

    auto a2 = a;
    a2.linuxState = TCP_ESTABLISHED;
    const auto d = tcp("10.0.0.1", 1000, "10.0.0.1", 22, TCP_ESTABLISHED);
    // The system returns them in another order; b is gone.
    EXPECT_EQ(m.apply(stConnections, connectionRows({d, c, a2}, false)), 2);
    // No reset: the refresh reaches the view as single insertions and removals.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(removed, 1);
    // a keeps the first place though the system listed it last, c moves up once b is gone, and the
    // new d is appended: a, c, d.
    EXPECT_EQ(column(m, 1), (std::vector<QString>{"10.0.0.1:5000", "10.0.0.1:3000", "10.0.0.1:1000"}));
    // a's row was updated in place from SYN_SENT to ESTABLISHED.
    EXPECT_EQ(column(m, 3), (std::vector<QString>{"ESTABLISHED", "ESTABLISHED", "ESTABLISHED"}));

    // Another view fills the list from scratch.
    m.apply(stRoute, {});
    // A different view is not diffed: it resets the model, and an empty list leaves no rows.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(m.rowCount(), 0);
}

// "All Endpoints" off removes listening, closed and UDP rows at once and adds
// none of them later.
TEST(NetinfoModelUpdate, AllEndpointsOffDropsEndpointRows) {
    // Six sockets of which only the second is ESTABLISHED: TCP LISTEN on both families, one TCP
    // CLOSE and UDP on both families.
    const std::vector<SocketEntry> system = {tcp("0.0.0.0", 22, "0.0.0.0", 0, TCP_LISTEN),
                                             tcp("10.0.0.1", 5000, "10.0.0.2", 22, TCP_ESTABLISHED),
                                             tcp("10.0.0.1", 5001, "0.0.0.0", 0, TCP_CLOSE),
                                             udp("0.0.0.0", 53),
                                             udp("::", 53),
                                             tcp("::", 80, "::", 0, TCP_LISTEN)};
    NetinfoModel m;
    m.apply(stConnections, connectionRows(system, true));
    ASSERT_EQ(m.rowCount(), 6);
    // Turning the option off removes all five endpoint rows in one apply.
    m.apply(stConnections, connectionRows(system, false));
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.row(0).cells.at(3), "ESTABLISHED");
    // A second refresh with the option off brings none of them back.
    m.apply(stConnections, connectionRows(system, false));
    EXPECT_EQ(m.rowCount(), 1);
    // For this set, isEndpointOnlyRow is true for exactly the rows whose state cell is not
    // "ESTABLISHED", the UDP rows included.
    for (const auto& r : connectionRows(system, true))
        EXPECT_EQ(isEndpointOnlyRow(r), r.cells.at(3) != "ESTABLISHED") << r.cells.join(' ').toStdString();
}

// Rows kept between refreshes: a socket gets a new row only when what its row
// shows may have changed (state, addresses, owner); an inode number used again
// by another socket never shows the old socket's row.
TEST(NetinfoConnectionRows, RebuiltOnlyWhenTheSocketChanged) {
    // execd shares pid 42 with app but differs in name, path and the last field.
    const ProcessInfo app{42, "app", "/usr/bin/app", 1};
    const ProcessInfo execd{42, "other", "/usr/bin/other", 2}; // pid 42 after an exec
    // Clearing pid leaves the owner to the look-up that build is given, which answers only for
    // inode 100.
    auto withInode = [](SocketEntry s, std::uint32_t inode) {
        s.inode = inode;
        s.pid = 0;
        return s;
    };
    const SocketEntry a = withInode(tcp("10.0.0.1", 5000, "10.0.0.9", 80, TCP_ESTABLISHED), 100);
    SocketEntry closing = a;
    closing.linuxState = TCP_CLOSE_WAIT;
    const SocketEntry reused = withInode(tcp("10.0.0.1", 6000, "10.0.0.8", 443, TCP_SYN_SENT), 100);
    const SocketEntry timeWait = withInode(tcp("10.0.0.1", 5000, "10.0.0.9", 80, TCP_TIME_WAIT), 0);
    // Each case builds a once with ownerBefore, then builds after with ownerAfter in the same
    // cache; built is the expected rowsBuilt() of that second build and cells the row it must
    // show.
    struct Case {
        const char* what;
        const ProcessInfo* ownerBefore;
        SocketEntry after;
        const ProcessInfo* ownerAfter;
        std::size_t built;
        QStringList cells;
    } const cases[] = {
        {"unchanged",
         &app,
         a,
         &app,
         0,
         {"TCPv4", "10.0.0.1:5000", "10.0.0.9:80", "ESTABLISHED", "/usr/bin/app:42"}},
        {"new state, same inode",
         &app,
         closing,
         &app,
         1,
         {"TCPv4", "10.0.0.1:5000", "10.0.0.9:80", "CLOSE_WAIT", "/usr/bin/app:42"}},
        {"inode used again by another socket",
         &app,
         reused,
         &app,
         1,
         {"TCPv4", "10.0.0.1:6000", "10.0.0.8:443", "SYN_SENT", "/usr/bin/app:42"}},
        {"owner read anew after an exec",
         &app,
         a,
         &execd,
         1,
         {"TCPv4", "10.0.0.1:5000", "10.0.0.9:80", "ESTABLISHED", "/usr/bin/other:42"}},
        {"owner found later",
         nullptr,
         a,
         &app,
         1,
         {"TCPv4", "10.0.0.1:5000", "10.0.0.9:80", "ESTABLISHED", "/usr/bin/app:42"}},
        {"owner gone, TIME_WAIT without inode",
         &app,
         timeWait,
         nullptr,
         1,
         {"TCPv4", "10.0.0.1:5000", "10.0.0.9:80", "TIME_WAIT", "?:0"}},
    };
    for (const auto& c : cases) {
        // A fresh cache per case keeps the rows of one case out of the next.
        ConnectionRows cache;
        std::vector<Row> rows;
        std::vector<SocketEntry> first = {a};
        cache.build(
            first, false, [&](std::uint32_t i) { return i == 100 ? c.ownerBefore : nullptr; }, rows);
        ASSERT_EQ(rows.size(), 1U) << c.what;
        const Row before = rows[0];
        std::vector<SocketEntry> second = {c.after};
        cache.build(
            second, false, [&](std::uint32_t i) { return i == 100 ? c.ownerAfter : nullptr; }, rows);
        ASSERT_EQ(rows.size(), 1U) << c.what;
        // rowsBuilt counts only the rows made by the latest build call, so it is 0 when the old
        // row was reused.
        EXPECT_EQ(cache.rowsBuilt(), c.built) << c.what;
        EXPECT_EQ(rows[0].cells, c.cells) << c.what;
        // A reused row is the same row: its texts are shared, not copied.
        EXPECT_EQ(rows[0].cells.constData() == before.cells.constData(), c.built == 0) << c.what;
    }

    // A socket that went away and came back is built again: the cache holds
    // only the sockets of the last refresh.
    ConnectionRows cache;
    std::vector<Row> rows;
    const SocketEntry b = withInode(tcp("10.0.0.1", 7000, "10.0.0.7", 22, TCP_ESTABLISHED), 200);
    auto none = [](std::uint32_t) -> const ProcessInfo* { return nullptr; };
    // Three refreshes: {a, b} builds both (2); {a} reuses a and forgets b (0); {a, b} builds only
    // b again (1).
    for (const auto& [sockets, built] :
         std::vector<std::pair<std::vector<SocketEntry>, std::size_t>>{{{a, b}, 2}, {{a}, 0}, {{a, b}, 1}}) {
        // sockets is const in this loop, so build is given a copy.
        auto copy = sockets;
        cache.build(copy, false, none, rows);
        EXPECT_EQ(cache.rowsBuilt(), built);
        EXPECT_EQ(rows.size(), sockets.size());
    }
}

TEST(NetinfoModelUpdate, StatisticsRowsGetTheirNewValue) {
    const QLocale en(QLocale::English);
    NetinfoModel m;
    // Same caption and description twice: the second apply leaves one row, now showing 1001
    // grouped by the English locale.
    m.apply(stUdp, statRows(en, {{"UDPv4", "Datagrams Received", 1000, std::nullopt}}, true));
    m.apply(stUdp, statRows(en, {{"UDPv4", "Datagrams Received", 1001, std::nullopt}}, true));
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.row(0).cells, (QStringList{"UDPv4", "Datagrams Received", "1,001"}));
}

// For every view, a line of empty cells formatted with its pattern is exactly ruleWidth characters
// wide, so heading, rows and the '=' rule line up.
TEST(NetinfoSave, PatternsMatchTheirRuleAndPadAsTold) {
    for (int v = 0; v < kViewCount; ++v) {
        const ViewInfo& info = viewInfo(v);
        QStringList empty;
        for (std::size_t i = 0; i < info.columns.size(); ++i)
            empty << QString();
        EXPECT_EQ(formatLine(info.linePattern, empty).size(), info.ruleWidth) << info.hint;
    }
    // "%-4s" pads "ab" on the right to 4 characters, "%4s" pads "cd" on the left.
    EXPECT_EQ(formatLine("%-4s|%4s", {"ab", "cd"}), "ab  |  cd");
    // Text wider than its field overflows the field instead of being cut.
    EXPECT_EQ(formatLine("%-2s|%2s", {"long", "text"}), "long|text"); // not cut
}

// Builds the save block for one TCP statistics row and checks it line by line, then writes it
// twice in append mode and once in replace mode.
TEST(NetinfoSave, BlockFormatAndAppend) {
    const QLocale en(QLocale::English);
    NetinfoModel m;
    m.apply(stTcp, statRows(en, {{"TCPv4", "Active Opens", 12345, std::nullopt}}, true));
    const QDateTime when(QDate(2026, 12, 13), QTime(11, 5, 7));
    const QString text = saveText(m, when, en);
    // The block starts and ends with "\r\n", so splitting gives an empty first and last element: 7
    // parts for one data row.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "");
    // The timestamp uses the English locale's short date and time form; what follows it on the
    // line up to ") ***" is not checked.
    EXPECT_TRUE(lines[1].startsWith("*** TCP Statistics (12/13/26 11:05:07")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(") ***"));
    EXPECT_EQ(lines[2], "");
    // Columns are padded by the view's line pattern; the value column is right-aligned, as the
    // data row below shows with "12,345" ending the line.
    EXPECT_EQ(lines[3].toStdString(), "Protocol TCP Description                                Value");
    // The rule is 61 '=' characters, the same width as the heading and the row.
    EXPECT_EQ(lines[4], QString(61, '='));
    EXPECT_EQ(lines[5].toStdString(), "TCPv4    Active Opens                                  12,345");
    EXPECT_EQ(lines[6], "");

    QTemporaryDir dir;
    const QString path = dir.filePath("net.txt");
    // writeSaveFile returns an empty string on success; append mode creates the file when it does
    // not exist.
    EXPECT_EQ(writeSaveFile(path, text, true), ""); // no file yet: created
    EXPECT_EQ(writeSaveFile(path, text, true), ""); // appended
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds the text in the local 8-bit encoding, the two blocks one after the other.
    EXPECT_EQ(f.readAll(), (text + text).toLocal8Bit());
    f.close();
    // false replaces the content, leaving a single block.
    EXPECT_EQ(writeSaveFile(path, text, false), ""); // replaced
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text.toLocal8Bit());
}

} // namespace
