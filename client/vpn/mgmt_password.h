#pragma once
// The management console password: 12 characters, each drawn by picking one of
// the classes A-Z, a-z, 0-9 with equal chance and then one character of that
// class, from the system's cryptographic random source. Kept in a byte buffer
// that is overwritten after use.

#include <QByteArray>

namespace ovpn {

inline constexpr int kMgmtPasswordLength = 12;

QByteArray GenerateMgmtPassword();

// Overwrites the buffer in place with the given byte (the compiler may not drop
// it); the size stays.
void WipeBytes(QByteArray& buffer, char with = 0);

} // namespace ovpn
