// One input = one captured frame. The first byte chooses the decoder settings
// and how much of the frame counts as captured; the rest is the frame.
#include "service/bridge/bridge_rules.h"
#include "service/bridge/bridge_text.h"
#include "service/bridge/packet_info.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    // An exactly sized copy, so reading past the captured bytes is caught.
    std::vector<std::uint8_t> frame(data + 1, data + size);
    const std::size_t cap = (mode & 0x80) ? frame.size() / 2 : frame.size();
    const std::int64_t wire = (mode & 0x40) ? static_cast<std::int64_t>(frame.size()) + 1000
                                            : static_cast<std::int64_t>(frame.size());

    static const std::vector<std::uint32_t> ignore{0x0100000a, 0x0200000a};
    TDecodeSettings s;
    s.IgnoreData = mode & 0x01;
    s.IgnoreLAN = mode & 0x02;
    s.IgnoreNonIP = mode & 0x04;
    s.Addr = 0x0200000a;
    s.AddrMask = 0x00ffffff;
    s.IgnoreList = (mode & 0x08) ? &ignore : nullptr;

    TPacketInfo info;
    if (DecodeFrame(frame.empty() ? nullptr : frame.data(), cap, wire, s, info) != TFrameVerdict::Event)
        return 0;

    static TBridgeAddresses addrs = [] {
        TBridgeAddresses a;
        ComputeAddresses(QStringLiteral("10.0.0.2"), QStringLiteral("255.255.255.0"),
                         QStringLiteral("10.0.0.255"), a);
        return a;
    }();
    TPartnerList partners;
    partners.Add(info.EtherSrc);
    const TForwardDecision d = DecideFrame(info, addrs, partners);
    (void)d;
    const QString l2 = FrameLogLine(info, TLogLineKind::Layer2);
    const QString udp = FrameLogLine(info, TLogLineKind::Udp);
    if (l2.isEmpty() || udp.isEmpty())
        __builtin_trap();
    return 0;
}
