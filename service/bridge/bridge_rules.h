#pragma once
// The bridge's forwarding rules as pure functions: which captured frames go to
// the partner or the router, the adapter addresses they are judged against, and
// the list of MAC addresses learned on the partner's side. No sockets, no locks.

#include "service/bridge/packet_info.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace bridge {

// The layer-2 EtherTypes the bridge carries.
inline constexpr std::uint16_t kEtherLLDP = 0x88CC;
inline constexpr std::uint16_t kEtherPROFINET = 0x8892;
inline constexpr std::uint16_t kEtherVLAN = 0x8100;
inline constexpr std::uint16_t kEther000A = 0x000A;

// Ports of the three broadcast cases.
inline constexpr int kPortSchneiderLB = 27127;
inline constexpr int kPortEtherNetIP = 44818;
inline constexpr int kPortDirectedBct = 48899;
inline constexpr int kPortMulticastBct = 40000;

// Group addresses that are never learned as partners.
inline constexpr TMacAddr kMacLLDPGroup{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
inline constexpr TMacAddr kMacBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr TMacAddr kMacPROFINETGroup{0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
bool IsGroupAddress(const TMacAddr& mac);

// Dotted IPv4 text <-> address in network order; false for anything else.
bool ParseIPv4(const QString& text, std::uint32_t& out);
QString DottedIPv4(std::uint32_t addr);

// The adapter addresses frames are judged against, in network order, with the
// texts the logs show.
struct TBridgeAddresses {
    std::uint32_t AdapterIP = 0;
    std::uint32_t DirectBroadcast = 0;
    std::uint32_t LimitBroadcast = 0;
    std::uint32_t Multicast = 0;
    QString AdapterIPText;
    QString DirectBroadcastText;
    QString LimitBroadcastText;
    QString MulticastText;
};

// From the adapter's first address, its mask and the broadcast address the
// capture library reports for it: directed broadcast = (address AND mask) OR
// NOT mask; limited broadcast = the reported one, or 255.255.255.255 when none
// is reported (Linux reports the address itself then); multicast 224.0.23.61.
// False when the address is missing, "0.0.0.0" or not an IPv4 address.
bool ComputeAddresses(const QString& ip, const QString& mask, const QString& bcast, TBridgeAddresses& out);

// MAC addresses known to be on the partner's side, in learning order, without
// duplicates and without the group addresses. Not thread-safe by itself.
class TPartnerList {
public:
    static constexpr std::size_t kMaxEntries = 4096;
    enum class AddResult { Added, Known, Group, Full };

    AddResult Add(const TMacAddr& mac);
    bool Contains(const TMacAddr& mac) const;
    void Clear();
    std::size_t Size() const { return order_.size(); }
    // "01-23-45-67-89-AB" texts in learning order.
    QStringList Texts() const;

private:
    std::vector<TMacAddr> order_;
    std::unordered_set<std::uint64_t> set_;
};

enum class TFrameClass {
    Dismiss,        // neither forwarded nor logged
    BctSchneiderLB, // limited broadcast to 27127: whole frame to the partner
    BctRockwell,    // limited broadcast to 44818: whole frame to the router, port 44818
    Bct,            // directed broadcast to 48899 or multicast to 40000: to the router at the source port
    Layer2,         // one of the four EtherTypes: forwarded when it is for the partner
};

// The first, lock-free look at a frame; only Layer2 frames need the partner list.
TFrameClass ClassifyFrame(const TPacketInfo& info, const TBridgeAddresses& addrs);
// A Layer2 frame goes to the partner when its destination is a partner or a
// group address and its source is not a partner (the partner's own frames,
// captured after injection, never go back).
bool IsForPartner(const TPacketInfo& info, const TPartnerList& partners);

enum class TForwardAction { None, ToPartner, ToRouter, NotForPartner };
struct TForwardDecision {
    TFrameClass Class = TFrameClass::Dismiss;
    TForwardAction Action = TForwardAction::None;
    int RouterPort = 0; // for ToRouter
};
// The whole decision for one frame.
TForwardDecision DecideFrame(const TPacketInfo& info, const TBridgeAddresses& addrs,
                             const TPartnerList& partners);

} // namespace bridge
