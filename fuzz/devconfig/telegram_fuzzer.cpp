// Bytes from the fuzzer as one datagram that reached the client's port 25352:
// the receive dispatch, the reply text, the scan record parser, the display
// escape and the firmware decoder of the reply text. Nothing may read past the
// datagram (AddressSanitizer sees the copy below as the exact allocation).
#include "client/devconfig/firmware.h"
#include "client/devconfig/telegram.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}

bool Dotted(const QString& s) {
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const devconfig::TReplyDispatch d = devconfig::DispatchReply(datagram);
    check(d.recognized == (size >= 4));
    check(!(d.storeData && d.parseRecord));
    const QString text = devconfig::GetData2Str(datagram);
    check(text.size() <= datagram.size());
    const devconfig::TScanParse p = devconfig::udpReturn_ReadAll(datagram);
    check(!p.log.isEmpty());
    if (p.record) {
        check(Dotted(p.record->ip) && Dotted(p.record->mask));
        check(p.record->mac.size() == 17);
        for (const QString* t : {&p.record->name, &p.record->unittype, &p.record->serialnumber}) {
            check(!t->contains(QLatin1Char(',')) && !t->contains(QLatin1Char(' ')));
            for (const QChar c : devconfig::EscapeDeviceText(*t))
                check(c.unicode() >= 0x20 && c.unicode() < 0x7F);
        }
    }
    const devconfig::TFirmwareVersion v = devconfig::decodeFirmwareVersion(text);
    check(v.number == v.part1 * 100 + v.part2 * 10 + v.part3);
    return 0;
}
