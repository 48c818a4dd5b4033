/*
 * Generates the management password and overwrites byte buffers in place, so a caller can wipe a
 * password once it has been handed on.
 */
#include "client/vpn/mgmt_password.h"

#include <QRandomGenerator>
#include <cstring>

namespace ovpn {

QByteArray GenerateMgmtPassword() {
    static const char* const classes[3] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                                           "0123456789"};
    static const int sizes[3] = {26, 26, 10};
    QRandomGenerator* rng = QRandomGenerator::system();
    QByteArray pw(kMgmtPasswordLength, '0');
    for (int i = 0; i < kMgmtPasswordLength; ++i) {
        // The class is drawn first and then a character within it, so each class is equally
        // likely: a given digit has chance 1/3 × 1/10 = 1/30, and a given letter 1/3 × 1/26 =
        // 1/78.
        const int cls = static_cast<int>(rng->bounded(3u));
        pw[i] = classes[cls][rng->bounded(static_cast<quint32>(sizes[cls]))];
    }
    return pw;
}

void WipeBytes(QByteArray& buffer, char with) {
    if (buffer.isEmpty())
        return;
    char* data = buffer.data(); // detaches: only this copy is touched
    // Stores through a volatile pointer count as observable, so they are not removed as dead
    // writes to a buffer that is about to be freed.
    volatile char* p = data;
    for (qsizetype i = 0; i < buffer.size(); ++i)
        p[i] = with;
}

} // namespace ovpn
