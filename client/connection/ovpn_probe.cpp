/*
 * Returns the fixed probe bytes as a new QByteArray on each call. A reply is judged by its size
 * and its second byte alone; nothing else in it is examined.
 */
#include "client/connection/ovpn_probe.h"

namespace reach {

QByteArray OvpnProbePacket() {
    static const unsigned char packet[16] = {0x00, 0x0E, 0x38, 0xC9, 0x6B, 0x92, 0xE0, 0x84,
                                             0x98, 0x6C, 0xB6, 0x00, 0x00, 0x00, 0x00, 0x00};
    return QByteArray(reinterpret_cast<const char*>(packet), sizeof packet);
}

bool IsOvpnProbeReply(const QByteArray& received) {
    return received.size() >= 3 && static_cast<unsigned char>(received.at(1)) == 26;
}

} // namespace reach
