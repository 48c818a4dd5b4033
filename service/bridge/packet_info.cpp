/*
 * Decodes one captured Ethernet frame into TPacketInfo and decides whether it is skipped, only
 * counted, or reported. DecodeFrame resets the info, checks the lengths, copies the Ethernet
 * header and sets SendFlag by comparing the source MAC with OwnMac. IPv4 frames go to decodeIPv4,
 * which applies the ignore list and IgnoreLAN and then reads ports and locates the payload. Other
 * frames are reported with everything after the Ethernet header as data unless IgnoreNonIP is set.
 * DataBuf points into the caller's frame buffer and is only valid while that buffer is.
 */
#include "service/bridge/packet_info.h"

#include <algorithm>
#include <cstring>

namespace bridge {

namespace {

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Keeps network byte order, matching the values in the ignore list and Addr/AddrMask; memcpy
// avoids an unaligned read.
std::uint32_t raw32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool onIgnoreList(const TDecodeSettings& s, std::uint32_t addr) {
    return s.IgnoreList && !s.IgnoreList->empty() &&
           std::binary_search(s.IgnoreList->begin(), s.IgnoreList->end(), addr);
}

constexpr std::uint8_t kProtoIcmp = 1;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;

// Fills the IPv4 and transport fields. Returns false when the frame is to be
// dropped (ignore list, IgnoreLAN).
bool decodeIPv4(const std::uint8_t* frame, std::size_t cap, const TDecodeSettings& s, TPacketInfo& info) {
    const std::uint8_t* ip = frame + kEtherHeaderLen;
    // DecodeFrame has already ensured cap holds the full Ethernet header, so this cannot wrap.
    const std::size_t ipCap = cap - kEtherHeaderLen; // captured bytes from the IPv4 header on
    if (ipCap >= 20) {
        info.ProtoType = ip[9];
        info.AddrSrc = raw32(ip + 12);
        info.AddrDest = raw32(ip + 16);
    }
    // With fewer than 20 captured IP bytes the addresses stay 0, and the checks run on those
    // zeros; IgnoreLAN then drops the frame because AddrDest is 0.
    if (onIgnoreList(s, info.AddrSrc) || onIgnoreList(s, info.AddrDest))
        return false;
    if (s.IgnoreLAN) {
        const std::uint32_t net = s.Addr & s.AddrMask;
        if (((info.AddrSrc & s.AddrMask) == net && (info.AddrDest & s.AddrMask) == net) || info.AddrDest == 0)
            return false;
    }
    if (ipCap < 20)
        return true;

    // The transport header is only looked at in a well-formed first fragment.
    const std::size_t ihl = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    const std::size_t totalLen = be16(ip + 2);
    // The low 13 bits hold the fragment offset; zero marks the first or only fragment.
    const bool firstFragment = (be16(ip + 6) & 0x1fff) == 0;
    if ((ip[0] >> 4) != 4 || ihl < 20 || totalLen < ihl || !firstFragment || ipCap < ihl)
        return true;

    std::size_t payloadOff = 0; // within the IPv4 packet; 0 = no payload
    const std::uint8_t* l4 = ip + ihl;
    const std::size_t l4Cap = ipCap - ihl;
    const std::size_t l4Len = totalLen - ihl;
    switch (info.ProtoType) {
    case kProtoIcmp:
        if (l4Cap >= 1 && l4Len >= 1)
            info.IcmpType = l4[0];
        // For ICMP the payload is taken to start at the ICMP header itself.
        payloadOff = ihl;
        break;
    case kProtoTcp:
        if (l4Cap >= 20 && l4Len >= 20) {
            info.PortSrc = be16(l4);
            info.PortDest = be16(l4 + 2);
            info.TcpFlags = be16(l4 + 12);
            const std::size_t doff = static_cast<std::size_t>(l4[12] >> 4) * 4;
            if (doff >= 20 && doff <= l4Len)
                payloadOff = ihl + doff;
        }
        break;
    case kProtoUdp:
        if (l4Cap >= 8 && l4Len >= 8) {
            info.PortSrc = be16(l4);
            info.PortDest = be16(l4 + 2);
            payloadOff = ihl + 8;
        }
        break;
    default:
        break;
    }
    if (payloadOff == 0)
        return true;

    // UDP with header length 20, total length 128 in a 142-byte frame: onWire 128, payload offset
    // 28, DataLen 100. A padded 60-byte frame with total length 28 gives 0, so Ethernet padding is
    // not counted.
    const std::int64_t onWire =
        static_cast<std::int64_t>(info.PacketLen) - static_cast<std::int64_t>(kEtherHeaderLen);
    const std::int64_t dataLen = std::min<std::int64_t>(static_cast<std::int64_t>(totalLen), onWire) -
                                 static_cast<std::int64_t>(payloadOff);
    info.DataLen = dataLen > 0 ? static_cast<std::int32_t>(dataLen) : 0;
    if (!s.IgnoreData && info.DataLen > 0 && ipCap > payloadOff) {
        // Limited to the captured bytes: at snap length 68, ipCap is 54, so only 26 of those 100
        // payload bytes are in DataBuf.
        const std::size_t avail = std::min(ipCap - payloadOff, static_cast<std::size_t>(info.DataLen));
        info.DataBuf = std::span<const std::uint8_t>(ip + payloadOff, avail);
    }
    return true;
}

} // namespace

TFrameVerdict DecodeFrame(const std::uint8_t* frame, std::size_t capLen, std::int64_t wireLen,
                          const TDecodeSettings& settings, TPacketInfo& info) {
    info = TPacketInfo{};
    // The upper bound keeps the wire length within the 32-bit PacketLen.
    if (!frame || wireLen <= 0 || wireLen > INT32_MAX)
        return TFrameVerdict::Skip;
    const std::size_t cap = std::min(capLen, static_cast<std::size_t>(wireLen));
    if (cap < kEtherHeaderLen)
        return TFrameVerdict::Skip;

    info.PacketLen = static_cast<std::int32_t>(wireLen);
    info.CapLen = static_cast<std::uint32_t>(std::min<std::size_t>(cap, UINT32_MAX));
    info.pPackPtr = frame;
    std::memcpy(info.EtherDest.data(), frame, 6);
    std::memcpy(info.EtherSrc.data(), frame + 6, 6);
    info.EtherProto = be16(frame + 12);
    info.SendFlag = info.EtherSrc == settings.OwnMac;

    if (info.EtherProto == kEtherTypeIPv4)
        return decodeIPv4(frame, cap, settings, info) ? TFrameVerdict::Event : TFrameVerdict::Skip;

    if (settings.IgnoreNonIP)
        return TFrameVerdict::Skip;
    // A frame of 14 bytes or fewer has no data after the Ethernet header, so it is counted without
    // an event.
    if (info.PacketLen < 15)
        return TFrameVerdict::Count;
    info.DataLen = info.PacketLen - static_cast<std::int32_t>(kEtherHeaderLen);
    if (!settings.IgnoreData)
        info.DataBuf = std::span<const std::uint8_t>(frame + kEtherHeaderLen, cap - kEtherHeaderLen);
    return TFrameVerdict::Event;
}

} // namespace bridge
