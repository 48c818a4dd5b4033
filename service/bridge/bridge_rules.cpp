/*
 * Implements the forwarding rules in the header. ComputeAddresses turns the adapter's texts into
 * the addresses that ClassifyFrame compares frames against. ClassifyFrame looks only at the frame
 * and those addresses. DecideFrame adds the partner list, but only for Layer2 frames. TPartnerList
 * keeps learned MACs twice: a vector that holds learning order for Texts, and a set of packed keys
 * that answers Contains quickly. Add and Clear keep the two in step.
 */
#include "service/bridge/bridge_rules.h"

#include "service/bridge/bridge_text.h"

#include <arpa/inet.h>

namespace bridge {

namespace {

constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;

// Packs the six bytes into the low 48 bits, first byte highest. For example, 01-23-45-67-89-AB
// becomes 0x0123456789AB, so different MACs always give different keys.
std::uint64_t macKey(const TMacAddr& mac) {
    std::uint64_t k = 0;
    for (const std::uint8_t b : mac)
        k = (k << 8) | b;
    return k;
}

} // namespace

bool ParseIPv4(const QString& text, std::uint32_t& out) {
    const QByteArray t = text.trimmed().toLatin1();
    in_addr a{};
    if (t.isEmpty() || ::inet_pton(AF_INET, t.constData(), &a) != 1)
        return false;
    out = a.s_addr;
    return true;
}

QString DottedIPv4(std::uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

bool IsGroupAddress(const TMacAddr& mac) {
    return mac == kMacLLDPGroup || mac == kMacBroadcast || mac == kMacPROFINETGroup;
}

bool ComputeAddresses(const QString& ip, const QString& mask, const QString& bcast, TBridgeAddresses& out) {
    std::uint32_t addr = 0;
    std::uint32_t m = 0;
    if (!ParseIPv4(ip, addr) || addr == 0)
        return false;
    if (!ParseIPv4(mask, m))
        m = 0;
    std::uint32_t reported = 0;
    // An unparsable or zero reported broadcast, or one equal to the adapter address, falls back to
    // all ones.
    if (!ParseIPv4(bcast, reported) || reported == 0 || reported == addr)
        reported = kAllOnes;
    out.AdapterIP = addr;
    out.DirectBroadcast = (addr & m) | ~m;
    out.LimitBroadcast = reported;
    ParseIPv4(QStringLiteral("224.0.23.61"), out.Multicast);
    out.AdapterIPText = DottedIPv4(out.AdapterIP);
    out.DirectBroadcastText = DottedIPv4(out.DirectBroadcast);
    out.LimitBroadcastText = DottedIPv4(out.LimitBroadcast);
    out.MulticastText = DottedIPv4(out.Multicast);
    return true;
}

// The checks run in order: group, then duplicate, then capacity. A full list still reports Known
// for a MAC it already holds and Group for a group address.
TPartnerList::AddResult TPartnerList::Add(const TMacAddr& mac) {
    if (IsGroupAddress(mac))
        return AddResult::Group;
    const std::uint64_t key = macKey(mac);
    if (set_.count(key))
        return AddResult::Known;
    if (order_.size() >= kMaxEntries)
        return AddResult::Full;
    set_.insert(key);
    order_.push_back(mac);
    return AddResult::Added;
}

bool TPartnerList::Contains(const TMacAddr& mac) const {
    // An empty list answers false without hashing.
    return !order_.empty() && set_.count(macKey(mac)) != 0;
}

void TPartnerList::Clear() {
    order_.clear();
    set_.clear();
}

QStringList TPartnerList::Texts() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(order_.size()));
    for (const TMacAddr& mac : order_)
        out.append(MacText(mac));
    return out;
}

TFrameClass ClassifyFrame(const TPacketInfo& info, const TBridgeAddresses& addrs) {
    switch (info.EtherProto) {
    case kEtherLLDP:
    case kEtherPROFINET:
    case kEtherVLAN:
    case kEther000A:
        return TFrameClass::Layer2;
    case kEtherTypeIPv4:
        break;
    default:
        return TFrameClass::Dismiss;
    }
    // Only UDP (IP protocol 17) sent from the adapter's own address can be a broadcast case. All
    // other IPv4 traffic is dismissed.
    if (info.ProtoType != 17 || info.AddrSrc != addrs.AdapterIP)
        return TFrameClass::Dismiss;
    const std::uint32_t d = info.AddrDest;
    const int p = info.PortDest;
    // The limited broadcast is the one the library reports for the adapter and,
    // always, 255.255.255.255 itself.
    const bool limited = d == addrs.LimitBroadcast || d == kAllOnes;
    if (limited && p == kPortSchneiderLB)
        return TFrameClass::BctSchneiderLB;
    if (limited && p == kPortEtherNetIP)
        return TFrameClass::BctRockwell;
    if ((d == addrs.DirectBroadcast && p == kPortDirectedBct) ||
        (d == addrs.Multicast && p == kPortMulticastBct))
        return TFrameClass::Bct;
    return TFrameClass::Dismiss;
}

bool IsForPartner(const TPacketInfo& info, const TPartnerList& partners) {
    // Group destinations count as candidates even though they are never learned. The source check
    // then keeps frames that the partner itself sent from going back to it.
    const bool candidate = IsGroupAddress(info.EtherDest) || partners.Contains(info.EtherDest);
    return candidate && !partners.Contains(info.EtherSrc);
}

TForwardDecision DecideFrame(const TPacketInfo& info, const TBridgeAddresses& addrs,
                             const TPartnerList& partners) {
    TForwardDecision d;
    d.Class = ClassifyFrame(info, addrs);
    switch (d.Class) {
    case TFrameClass::Dismiss:
        break;
    case TFrameClass::BctSchneiderLB:
        d.Action = TForwardAction::ToPartner;
        break;
    case TFrameClass::BctRockwell:
        d.Action = TForwardAction::ToRouter;
        d.RouterPort = kPortEtherNetIP;
        break;
    case TFrameClass::Bct:
        d.Action = TForwardAction::ToRouter;
        d.RouterPort = info.PortSrc;
        break;
    case TFrameClass::Layer2:
        d.Action = IsForPartner(info, partners) ? TForwardAction::ToPartner : TForwardAction::NotForPartner;
        break;
    }
    return d;
}

} // namespace bridge
