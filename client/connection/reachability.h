#pragma once
// The reachability test of the VPN server: name resolution, then the OpenVPN
// probe on one port or on all three candidate ports, directly or through the
// configured HTTP proxy. Waits go through WaitUntil and end on the shared
// time-out Timerout; failures are told through the error callback with the
// texts the user knows.

#include "client/config/U_parameter.h"
#include "client/connection/shared_timeout.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;

class TReachability : public QObject {
    Q_OBJECT
public:
    using TMessage = std::function<void(const QString&)>;

    TReachability(TSharedTimeout& timeout, TMessage errorMessage, TMessage log = {},
                  QObject* parent = nullptr);
    ~TReachability() override;

    // The whole test for the settings in g; portIndex receives the index
    // (0..2) of the port that answered. The working proxy credentials are used
    // for a static proxy.
    bool TestServerConnection(const tGlobal& g, const QString& proxyUser, const QString& proxyPassword,
                              int& portIndex);

    // One OpenVPN probe on host:port with up to `attempts` attempts; a failed
    // connect (time-out, refused) ends it at once.
    bool TestOVPNTCP(int port, const QString& host, int attempts);

    // One probe of host:port through the HTTP proxy; true when the proxy
    // answered with status 0 or 200.
    bool TestProxyTCP(int port, const QString& host, const QString& proxyHost, int proxyPort,
                      const QString& proxyUser, const QString& proxyPassword);

    // Name resolution through the shared time-out; true when resolved.
    bool ResolveName(const QString& name);

    // The HTTP status of the last proxy probe (0 when none arrived).
    int LastHttpStatus() const { return lastHttpStatus_; }
    // The proxy probe's own limit, like an HTTP client's time-out.
    static constexpr int kProxyTimeoutMs = 30000;

private:
    void log(const QString& line) const;
    // Waits with the event loop running until done() or TimedOut.
    bool waitOrTimeout(const std::function<bool()>& done);

    TSharedTimeout& timeout_;
    TMessage errorMessage_;
    TMessage log_;
    int lastHttpStatus_ = 0;

public:
    // Probe state under the main window's field names (exposed for diagnostics).
    int DNSQuery = 0;              // -1 pending, 1 resolved, 0 failed
    bool TestTCPConnected = false; // set and cleared by the probe socket
    int RecSocketLen = 0;
    QByteArray RecSocketBuffer; // up to 1023 bytes of the reply
};
