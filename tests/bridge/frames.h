/*
 * Builds byte-exact test frames: a plain Ethernet frame whose payload counts up from offset 14,
 * and IPv4 packets on top of it with a valid header checksum, optionally carrying UDP. Multi-byte
 * fields go in big-endian through put16 and put32. Addresses pass through Ip as host-order
 * integers.
 */
#pragma once
// Frames for the bridge tests: Ethernet frames of any EtherType and IPv4/UDP
// frames with a correct header checksum.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <cstdio>

namespace bridgetest {

using Mac = std::array<std::uint8_t, 6>;

inline constexpr Mac kProfinetGroup{0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
inline constexpr Mac kLldpGroup{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
inline constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The default first byte 0x02 makes a unicast, locally administered address, and last tells the
// tests' addresses apart.
inline Mac MacN(std::uint8_t last, std::uint8_t first = 0x02) {
    return Mac{first, 0x00, 0x5E, 0x10, 0x20, last};
}

// DST, SRC, EtherType, then payload bytes 0, 1, 2, ... up to totalLen bytes.
inline QByteArray EtherFrame(const Mac& dst, const Mac& src, std::uint16_t type, int totalLen) {
    QByteArray f;
    f.append(reinterpret_cast<const char*>(dst.data()), 6);
    f.append(reinterpret_cast<const char*>(src.data()), 6);
    f.append(static_cast<char>(type >> 8));
    f.append(static_cast<char>(type & 0xff));
    // Payload byte i holds i & 0xff. A totalLen of 14 or less still yields the full 14-byte
    // header, so shorter frames need left().
    for (int i = 14; i < totalLen; ++i)
        f.append(static_cast<char>(i & 0xff));
    return f;
}

inline std::uint32_t Ip(const char* dotted) {
    unsigned a, b, c, d;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d; // host order
}

inline void put16(QByteArray& f, int at, std::uint16_t v) {
    f[at] = static_cast<char>(v >> 8);
    f[at + 1] = static_cast<char>(v & 0xff);
}

inline void put32(QByteArray& f, int at, std::uint32_t v) {
    put16(f, at, static_cast<std::uint16_t>(v >> 16));
    put16(f, at + 2, static_cast<std::uint16_t>(v & 0xffff));
}

// An IPv4 packet with protocol proto and a transport part of l4 bytes.
inline QByteArray Ipv4Frame(const Mac& dst, const Mac& src, const char* ipSrc, const char* ipDst,
                            std::uint8_t proto, const QByteArray& l4) {
    QByteArray f = EtherFrame(dst, src, 0x0800, 14);
    QByteArray ip(20, '\0');
    // 0x45 means version 4 with a 5-word (20-byte) header. Flags, fragment offset and checksum
    // start at zero.
    ip[0] = 0x45;
    put16(ip, 2, static_cast<std::uint16_t>(20 + l4.size()));
    ip[8] = 64;
    ip[9] = static_cast<char>(proto);
    put32(ip, 12, Ip(ipSrc));
    put32(ip, 16, Ip(ipDst));
    // Ones'-complement sum of the ten 16-bit header words while the checksum field is still zero.
    // Carries fold back until the sum fits 16 bits, and its complement goes into bytes 10–11.
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (static_cast<std::uint8_t>(ip[i]) << 8) | static_cast<std::uint8_t>(ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    put16(ip, 10, static_cast<std::uint16_t>(~sum & 0xffff));
    return f + ip + l4;
}

inline QByteArray UdpPart(std::uint16_t sport, std::uint16_t dport, const QByteArray& payload) {
    QByteArray u(8, '\0');
    put16(u, 0, sport);
    put16(u, 2, dport);
    // The UDP checksum stays 0, which in IPv4 means none was computed.
    put16(u, 4, static_cast<std::uint16_t>(8 + payload.size()));
    return u + payload;
}

inline QByteArray UdpFrame(const Mac& dst, const Mac& src, const char* ipSrc, const char* ipDst,
                           std::uint16_t sport, std::uint16_t dport, const QByteArray& payload) {
    return Ipv4Frame(dst, src, ipSrc, ipDst, 17, UdpPart(sport, dport, payload));
}

} // namespace bridgetest
