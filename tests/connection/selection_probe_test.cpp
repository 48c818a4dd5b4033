/*
 * Unit tests for pure helpers of the connection client: the fixed probe packet and the check of a
 * reply to it, the proxy CONNECT request builder and the parser of the proxy's status line, and
 * the server-list helpers that find a server by name and copy its settings and credentials into
 * the global state. Each test calls the helpers directly with hand-built inputs, so no socket or
 * window is involved. listWith builds the server list that the selection tests share.
 */
#include "client/connection/ovpn_probe.h"
#include "client/connection/proxy_probe.h"
#include "client/connection/server_selection.h"

#include <gtest/gtest.h>

namespace {

TEST(OvpnProbe, PacketBytes) {
    const QByteArray p = reach::OvpnProbePacket();
    ASSERT_EQ(p.size(), 16);
    // Comparing the whole hex text pins every byte, so any change to the packet layout fails here.
    EXPECT_EQ(p.toHex(), QByteArray("000e38c96b92e084986cb60000000000"));
    // The length field counts the bytes after it.
    EXPECT_EQ((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]), p.size() - 2);
}

TEST(OvpnProbe, ReplyTest) {
    struct Case {
        QByteArray bytes;
        bool reply;
    };
    // Per the cases, a reply needs the length 26 stored high byte first, followed by at least one
    // more byte, and trailing bytes are allowed; an HTTP error answer is rejected.
    const Case cases[] = {
        {QByteArray(), false},
        {QByteArray::fromHex("001a"), false},  // too short
        {QByteArray::fromHex("001a40"), true}, // shortest valid reply
        {QByteArray::fromHex("001a40") + QByteArray(25, 'x'), true},
        {QByteArray::fromHex("001b40"), false}, // another length
        {QByteArray::fromHex("1a0040"), false}, // 26 in the wrong byte
        {QByteArray("HTTP/1.1 400 Bad Request\r\n"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reach::IsOvpnProbeReply(c.bytes), c.reply) << c.bytes.toHex().constData();
}

TEST(ProxyProbe, Request) {
    // The password holds a colon to show that it is joined after the user's colon as is, not
    // escaped.
    const QByteArray req = reach::ProxyProbeRequest("172.30.0.2", 443, "proxyuser", "pa:ss");
    EXPECT_TRUE(req.startsWith("CONNECT 172.30.0.2:443 HTTP/1.0\r\n"));
    EXPECT_TRUE(req.contains("\r\nHost: 172.30.0.2:443\r\n"));
    EXPECT_TRUE(req.contains("\r\nAccept-Language: en, de\r\n"));
    EXPECT_TRUE(req.contains("\r\nConnection: Keep-Alive\r\n"));
    EXPECT_TRUE(
        req.contains("\r\nProxy-Authorization: Basic " + QByteArray("proxyuser:pa:ss").toBase64() + "\r\n"));
    EXPECT_TRUE(req.endsWith("\r\n\r\n"));
    // With an empty user name no Proxy-Authorization header is written at all.
    EXPECT_FALSE(reach::ProxyProbeRequest("h", 80, "", "").contains("Proxy-Authorization"));
    // A host text that would add a header line or a second request is refused.
    EXPECT_TRUE(reach::ProxyProbeRequest("evil\r\nX-Injected: 1", 443, "", "").isEmpty());
    // An empty result marks a refused request: a blank in the host, an empty host and port zero
    // are refused too, so a caller must check isEmpty before sending.
    EXPECT_TRUE(reach::ProxyProbeRequest("a b", 443, "", "").isEmpty());
    EXPECT_TRUE(reach::ProxyProbeRequest("", 443, "", "").isEmpty());
    EXPECT_TRUE(reach::ProxyProbeRequest("h", 0, "", "").isEmpty());
}

TEST(ProxyProbe, StatusLine) {
    // The parser returns -1 while the first line is still incomplete and more data may come, -2
    // for an answer that can never be a valid status line, and the three-digit code otherwise; a
    // bare LF ends the line as well as CRLF.
    EXPECT_EQ(reach::HttpStatusFromAnswer(""), -1);
    EXPECT_EQ(reach::HttpStatusFromAnswer("HTTP/1.0 200 Conn"), -1); // line not complete
    EXPECT_EQ(reach::HttpStatusFromAnswer("HTTP/1.0 200 Connection established\r\n\r\n"), 200);
    EXPECT_EQ(reach::HttpStatusFromAnswer("HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n"), 407);
    EXPECT_EQ(reach::HttpStatusFromAnswer("HTTP/1.0 200\n"), 200);
    EXPECT_EQ(reach::HttpStatusFromAnswer("SSH-2.0-OpenSSH\r\n"), -2);
    EXPECT_EQ(reach::HttpStatusFromAnswer("HTTP/1.0 2000 x\r\n"), -2);
    EXPECT_EQ(reach::HttpStatusFromAnswer("HTTP/1.0 abc x\r\n"), -2);
    // An answer longer than kMaxStatusLine without a line end is given up as -2 rather than waited
    // on, which bounds how much a caller has to buffer.
    EXPECT_EQ(reach::HttpStatusFromAnswer(QByteArray(reach::kMaxStatusLine + 1, 'H')), -2);
}

// Builds a server list where every slot is cleared except the given ones, which get a default
// server with the given name and a host name made from the slot number, e.g. slot 5 gives
// "host-5".
tServerList listWith(std::initializer_list<std::pair<int, const char*>> used) {
    tServerList list;
    // Clearing first puts unused slots in the cleared state rather than leaving them
    // default-constructed.
    for (tServer& s : list)
        s = tServer::Cleared();
    for (const auto& [slot, name] : used) {
        tServer& s = list[static_cast<size_t>(slot)];
        s = tServer{};
        s.name = QString::fromUtf8(name);
        s.servername = QStringLiteral("host-%1").arg(slot);
    }
    return list;
}

TEST(ServerSelection, ListAndLookup) {
    const tServerList list = listWith({{0, "Velnor"}, {5, "Lab"}, {9, "lab"}, {12, "Lab"}});
    // Names come back in slot order with duplicates kept, and the cleared slots are left out.
    EXPECT_EQ(serversel::ServerListNames(list), QStringList({"Velnor", "Lab", "lab", "Lab"}));
    EXPECT_EQ(serversel::FindServerSlot(list, "Lab"), 5); // first of equal names
    EXPECT_EQ(serversel::FindServerSlot(list, "lab"), 9); // case-sensitive
    EXPECT_EQ(serversel::FindServerSlot(list, "LAB"), -1);
    // An empty name matches no slot, not even a cleared one, and trailing blanks are not trimmed.
    EXPECT_EQ(serversel::FindServerSlot(list, ""), -1);
    EXPECT_EQ(serversel::FindServerSlot(list, "Lab "), -1);
    EXPECT_TRUE(serversel::ServerListNames(listWith({})).isEmpty());
}

TEST(ServerSelection, NameThatDecides) {
    // A server on the command line decides while in force, even when it matches nothing.
    EXPECT_EQ(serversel::SelectionName(true, "Cmd", "Last"), "Cmd");
    EXPECT_EQ(serversel::SelectionName(false, "Cmd", "Last"), "Last");
    const tServerList list = listWith({{3, "Last"}});
    // A command-line name that matches nothing yields -1 rather than falling back to the last-used
    // name, so the caller has to handle the not-found case.
    EXPECT_EQ(serversel::FindServerSlot(list, serversel::SelectionName(true, "Nope", "Last")), -1);
}

TEST(ServerSelection, CopyAndCredentials) {
    tServer s;
    s.name = "Lab";
    s.servername = "172.30.0.2";
    s.checkip = "172.30.0.2";
    s.username = "labuser@labaccount";
    s.password = "Lab-Pass.1";
    s.serverfile = "lab.ovpn";
    s.webport = "443";
    s.version = "2";
    s.certificate = "CERT";
    s.ca_cert = "CA";
    s.tls_cipher = "HIGH";
    tGlobal g;
    // The server fields land in differently named global fields, e.g. username in login_username
    // and certificate in vpnServercertificate.
    serversel::CopyServerToGlobal(g, s);
    EXPECT_EQ(g.serverfile, "lab.ovpn");
    EXPECT_EQ(g.login_username, "labuser@labaccount");
    EXPECT_EQ(g.login_password, "Lab-Pass.1");
    EXPECT_EQ(g.vpnServerDNSIP, "172.30.0.2");
    EXPECT_EQ(g.vpnServerCheckIP, "172.30.0.2");
    EXPECT_EQ(g.vpnServercertificate, "CERT");
    EXPECT_EQ(g.vpnServerca_cert, "CA");
    EXPECT_EQ(g.used_tls_cipher, "HIGH");
    EXPECT_EQ(g.webport, "443");
    EXPECT_EQ(g.version, "2");

    g.proxy_username = "puser";
    g.proxy_password = "";
    serversel::TWorkingCredentials w{"cmduser@acc", "cmdpass", "old-proxy-user", "old-proxy-pass"};
    // The proxy credentials are kept as well, not only the login pair.
    serversel::ApplySelectedCredentials(g, true, w); // credentials from the command line stay
    EXPECT_EQ(w.username, "cmduser@acc");
    EXPECT_EQ(w.proxyUsername, "old-proxy-user");
    // With the flag false the login user and password are taken from the global state filled
    // above, and the proxy values from the global proxy fields.
    serversel::ApplySelectedCredentials(g, false, w);
    EXPECT_EQ(w.username, "labuser@labaccount");
    EXPECT_EQ(w.password, "Lab-Pass.1");
    EXPECT_EQ(w.proxyUsername, "puser");
    EXPECT_EQ(w.proxyPassword, "old-proxy-pass"); // an empty configured value does not replace it
}

} // namespace
