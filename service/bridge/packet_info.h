#pragma once
// One captured Ethernet frame, decoded as far as the bridge needs it, and the
// decoder itself: a pure function over the raw bytes, so tests and the fuzzer
// can drive it without a capture handle.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bridge {

using TMacAddr = std::array<std::uint8_t, 6>;

struct TPacketInfo {
    std::int32_t PacketLen = 0;   // length of the frame on the wire
    std::uint16_t EtherProto = 0; // EtherType/length field, host order
    TMacAddr EtherSrc{};          // frame bytes 6..11
    TMacAddr EtherDest{};         // frame bytes 0..5
    std::uint32_t AddrSrc = 0;    // IPv4 source, network order; 0 for other frames
    std::uint32_t AddrDest = 0;   // IPv4 destination, network order
    std::int32_t PortSrc = 0;     // TCP/UDP ports; 0 otherwise
    std::int32_t PortDest = 0;
    std::uint8_t ProtoType = 0; // IPv4 protocol number
    std::uint16_t TcpFlags = 0; // bytes 12..13 of the TCP header, host order
    bool SendFlag = false;      // EtherSrc is the adapter's own MAC
    std::uint8_t IcmpType = 0;
    std::int32_t DataLen = 0; // payload length as the headers describe it
    // The captured payload bytes (at most DataLen; fewer when the capture was cut
    // short; empty with IgnoreData). Points into the capture buffer: valid only
    // during the frame event, like pPackPtr.
    std::span<const std::uint8_t> DataBuf;
    std::chrono::system_clock::time_point PacketDT{}; // capture time (UTC; shown as local time)
    const std::uint8_t* pPackPtr = nullptr;           // raw frame, valid only during the event
    std::uint32_t CapLen = 0;                         // bytes of the frame that were captured
};

// What the capture component does with a frame after decoding it.
enum class TFrameVerdict {
    Skip,  // not counted, no event (runt, ignored address, IgnoreLAN/IgnoreNonIP)
    Count, // added to the totals, no event (a non-IP frame of 14 bytes)
    Event, // added to the totals and raised as an event
};

struct TDecodeSettings {
    bool IgnoreData = false;
    bool IgnoreLAN = false;
    bool IgnoreNonIP = false;
    std::uint32_t Addr = 0;                                 // adapter address, network order
    std::uint32_t AddrMask = 0;                             // its mask, network order
    const std::vector<std::uint32_t>* IgnoreList = nullptr; // sorted, network order
    TMacAddr OwnMac{};
};

inline constexpr std::uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr std::size_t kEtherHeaderLen = 14;

// Decodes one frame. capLen bytes at frame are readable; wireLen is its length
// on the wire. Never reads outside [frame, frame + min(capLen, wireLen)).
TFrameVerdict DecodeFrame(const std::uint8_t* frame, std::size_t capLen, std::int64_t wireLen,
                          const TDecodeSettings& settings, TPacketInfo& info);

} // namespace bridge
