#pragma once
// The OpenVPN reachability probe: a client hard-reset packet sent over TCP, and
// the test whether the bytes that came back are an OpenVPN server's reply.

#include <QByteArray>

namespace reach {

// 16 bytes: length 14 (big-endian), P_CONTROL_HARD_RESET_CLIENT_V2 with key id
// 0, a fixed 8-byte session id, no acknowledgements, packet id 0.
QByteArray OvpnProbePacket();

// At least 3 bytes and the second byte is 26, the length of the server's
// hard-reset reply.
bool IsOvpnProbeReply(const QByteArray& received);

// The receive buffer holds at most this many bytes of a reply.
inline constexpr int kProbeReceiveLimit = 1023;

} // namespace reach
