// Bytes from the fuzzer as a server reply: the first byte picks the parser
// (device list, import, vhci status text), the rest is the reply. A result is
// either complete and consistent with the limits, an error with a reason, or a
// request for more bytes; AddressSanitizer catches any read past the copy.
#include "shared/usbip/usbip_codec.h"
#include "shared/usbip/vhci_text.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkDevice(const usbip::TExportedDevice& d) {
    check(usbip::IsValidBusId(d.busId));
    check(usbip::IsValidSpeed(d.speed));
    check(d.interfaces.size() <= static_cast<std::size_t>(usbip::kMaxInterfaces));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0: {
        const usbip::TDevlistReply r = usbip::ParseDevlistReply(bytes);
        check((r.state == usbip::TParseState::Error) == !r.error.isEmpty());
        check(r.state == usbip::TParseState::Complete || r.devices.empty());
        check(r.devices.size() <= usbip::kMaxDevices);
        check(r.size <= bytes.size());
        for (const auto& d : r.devices)
            checkDevice(d);
        break;
    }
    case 1: {
        const usbip::TImportReply r = usbip::ParseImportReply(bytes);
        check((r.state == usbip::TParseState::Error) == !r.error.isEmpty());
        check(r.size <= bytes.size());
        if (r.state == usbip::TParseState::Complete && r.status == usbip::kStatusOk)
            checkDevice(r.device);
        break;
    }
    default: {
        const auto ports = usbip::ParseVhciStatus(QString::fromUtf8(bytes));
        for (const auto& p : ports)
            check(p.port >= 0 && p.port <= usbip::kMaxVhciPort);
        const int free = usbip::FreeVhciPort(ports, 2);
        check(free == -1 || usbip::FindVhciPort(ports, free) != nullptr);
        break;
    }
    }
    return 0;
}
