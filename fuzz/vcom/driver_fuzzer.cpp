// One input = a driver parameter answer as the device sends it.
#include "client/vcom/driver_params.h"
#include "client/vcom/udp_control.h"

#include <cstddef>
#include <cstdint>

using namespace vcom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TUdpControl control;
    control.Begin(TUdpRequest::DriverParams);
    // The raw bytes arrive as the answer on channel 1's port; End must then report success
    // whatever they hold, or the run traps.
    control.Datagram(raw, kUdpPortChannel1);
    if (!control.End())
        __builtin_trap();
    tTreiberparam d;
    const bool parsed = ParseDriverParams(control.Slots(1).DriverParams, d);
    // Parsing must succeed exactly when slot 1 holds a non-empty answer: an empty one never
    // parses, and any other always does.
    if (parsed == control.Slots(1).DriverParams.isEmpty())
        __builtin_trap();
    (void)SendDelayMs(d, 0.1);
    (void)SendsImmediately(d);
    (void)TcpActiveFlag(raw);
    return 0;
}
