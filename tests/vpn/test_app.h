#pragma once
// What every engine test program needs before its first socket: one
// QCoreApplication for the event loop, and free loopback ports for the
// partners it starts.

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

namespace vpntest {

inline void EnsureCoreApp() {
    static int argc = 1;
    static char name[] = "vpn_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

inline quint16 FreePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace vpntest
