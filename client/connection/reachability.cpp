/*
 * Runs the server checks inside the event loop. Each wait goes through WaitUntil with a predicate
 * and is bounded either by the shared timer plus a 2 s margin or, for the proxy probe, by its own
 * 30 s. TestServerConnection resolves the name when connecting directly and picks the probe
 * address. It then probes one fixed port or each candidate port in order, directly through
 * TestOVPNTCP or via a static proxy through TestProxyTCP. Socket signals set members or locals
 * that the predicates read. Failures reach the user through errorMessage_, and progress goes to
 * the optional log callback.
 */
#include "client/connection/reachability.h"

#include "client/connection/ovpn_probe.h"
#include "client/connection/proxy_probe.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <memory>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Waits that end on Timerout get this much beyond its interval as a last
// bound, in case the timer cannot fire.
constexpr int kWaitMargin = 2000;

} // namespace

TReachability::TReachability(TSharedTimeout& timeout, TMessage errorMessage, TMessage log, QObject* parent)
    : QObject(parent), timeout_(timeout), errorMessage_(std::move(errorMessage)), log_(std::move(log)) {}

TReachability::~TReachability() = default;

// The log callback defaults to empty, which makes logging a no-op.
void TReachability::log(const QString& line) const {
    if (log_)
        log_(line);
}

// The result is done() evaluated again after the wait, so a wait that ended on TimedOut still
// succeeds if the condition became true meanwhile. The margin bounds the wait should Timerout
// never fire; for example, an interval of 3000 gives 5000 ms.
bool TReachability::waitOrTimeout(const std::function<bool()>& done) {
    WaitUntil([&] { return done() || timeout_.TimedOut(); }, timeout_.Interval() + kWaitMargin);
    return done();
}

bool TReachability::ResolveName(const QString& name) {
    DNSQuery = -1;
    timeout_.Start();
    // The result sits in a shared pointer, so the lookup callback owns a copy rather than
    // referring to this function's stack once it has returned.
    auto result = std::make_shared<int>(-1);
    const int id = QHostInfo::lookupHost(name, this, [result](const QHostInfo& info) {
        *result = (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) ? 1 : 0;
    });
    waitOrTimeout([&] { return *result != -1; });
    timeout_.Stop();
    // Still pending after the wait: the lookup is aborted by its id so that its result is not
    // delivered later.
    if (*result == -1)
        QHostInfo::abortHostLookup(id);
    // A pending -1 maps to 0, so DNSQuery always ends as 1 or 0 here.
    DNSQuery = *result == 1 ? 1 : 0;
    log(QStringLiteral("REACH: [DNS], ") + name + QStringLiteral(" = ") + QString::number(DNSQuery));
    return DNSQuery == 1;
}

bool TReachability::TestServerConnection(const tGlobal& g, const QString& proxyUser,
                                         const QString& proxyPassword, int& portIndex) {
    // Only "static" and "none" are handled. Any other use_proxy value makes every port probe fail,
    // so the all-ports and fixed-port branches show their port error.
    const bool staticProxy = g.use_proxy == QLatin1String("static");
    const bool direct = g.use_proxy == QLatin1String("none");

    // Name resolution, only for a direct connection to a server name.
    bool resolved = true;
    // Resolution is skipped when dont_dnscheck is set, when a proxy is used, or when the server is
    // already a dotted IPv4 address.
    if (!g.dont_dnscheck && direct && !IsIPv4Address(g.vpnServerDNSIP))
        resolved = ResolveName(g.vpnServerDNSIP);
    if (!resolved) {
        errorMessage_(QStringLiteral("The name for the ") + g.ConnectButtonName +
                      QStringLiteral(".net server could not be resolved.") + kCrLf +
                      QStringLiteral("Please check your DNS network settings."));
        return false;
    }
    // Probe address.
    const QString host = (g.dont_dnscheck || !direct) ? g.vpnServerCheckIP : g.vpnServerDNSIP;
    // Non-numeric proxy_port text becomes 0, which TestProxyTCP rejects.
    const int proxyPort = g.proxy_port.trimmed().toInt();

    auto probe = [&](int index) {
        // The ServerPorts entries are texts; the index must lie in 0..kServerPortCount-1.
        const int port = ServerPorts[static_cast<size_t>(index)].toInt();
        if (direct)
            return TestOVPNTCP(port, host, g.RetryPortCheck);
        if (staticProxy)
            return TestProxyTCP(port, host, g.proxy_name, proxyPort, proxyUser, proxyPassword) &&
                   (lastHttpStatus_ == 0 || lastHttpStatus_ == 200);
        return false;
    };

    // Try all ports.
    if (g.port_choice == 1) {
        // Slots are tried in order and the first that answers wins. For example, if slot 0 fails
        // and slot 1 answers, portIndex becomes 1. On failure portIndex is left unchanged.
        for (int i = 0; i < kServerPortCount; ++i) {
            if (probe(i)) {
                portIndex = i;
                return true;
            }
        }
        const QString hint =
            g.ApplicationName == QLatin1String("Ravenne")
                ? QStringLiteral("Please check your firewall settings or contact your IT department.")
                : QStringLiteral("Please check the connectivity with the tool ") + g.ManufacturerCheckTool +
                      QStringLiteral(". You can download") + kCrLf + QStringLiteral("that tool from ") +
                      g.ManufacturerWEB + QStringLiteral(".");
        errorMessage_(QStringLiteral("There is no available port to connect to the ") + g.ConnectButtonName +
                      QStringLiteral(".net server.") + kCrLf + hint);
        return false;
    }
    // The fixed port.
    if (g.port_choice == 0) {
        // An out-of-range g.port falls back to slot 0. For example, g.port 5 probes
        // ServerPorts[0], and the error text names that port.
        const int index = (g.port >= 0 && g.port < kServerPortCount) ? g.port : 0;
        if (probe(index)) {
            portIndex = index;
            return true;
        }
        errorMessage_(
            QStringLiteral("The selected port ") + ServerPorts[static_cast<size_t>(index)] +
            QStringLiteral(" maybe blocked from your firewall.") + kCrLf +
            QStringLiteral("Please do manual settings, for example Port autodetect or/and HTTP Proxy!"));
        return false;
    }
    // Any other port choice finds no port.
    return false;
}

// Each attempt builds a fresh socket inside the loop. The connections go away with it at the end
// of the iteration, so the lambdas' references to the loop locals are not used after it.
bool TReachability::TestOVPNTCP(int port, const QString& host, int attempts) {
    const QByteArray packet = reach::OvpnProbePacket();
    bool success = false;
    for (int attempt = 0; attempt < attempts && !success; ++attempt) {
        QTcpSocket socket;
        // The probe bypasses any application-wide proxy setting.
        socket.setProxy(QNetworkProxy::NoProxy); // the probe goes to the server itself
        bool failed = false;
        bool closed = false;
        // Reset for each attempt so that an earlier attempt's reply or connect state cannot count.
        TestTCPConnected = false;
        RecSocketBuffer.clear();
        RecSocketLen = 0;
        connect(&socket, &QTcpSocket::connected, this, [this] { TestTCPConnected = true; });
        connect(&socket, &QTcpSocket::disconnected, this, [this, &closed] {
            TestTCPConnected = false;
            closed = true;
        });
        connect(&socket, &QTcpSocket::errorOccurred, this, [&failed, &closed](QAbstractSocket::SocketError) {
            failed = true;
            closed = true;
        });
        connect(&socket, &QTcpSocket::readyRead, this, [this, &socket] {
            // Reads at most what still fits, so the buffer never grows past 1023 bytes. The
            // surplus is drained so that it does not stay pending.
            const QByteArray data = socket.read(reach::kProbeReceiveLimit - RecSocketBuffer.size());
            RecSocketBuffer += data;
            RecSocketLen = static_cast<int>(RecSocketBuffer.size());
            socket.readAll(); // anything beyond the buffer is dropped
        });

        // Connect.
        socket.connectToHost(host, static_cast<quint16>(port));
        timeout_.Start();
        waitOrTimeout([&] { return TestTCPConnected || failed; });
        // A failed connect returns at once without further attempts; extra attempts happen only
        // when a connection was made but no valid reply came. With attempts of 0 or less the loop
        // never runs and the result is false.
        if (!TestTCPConnected) {
            timeout_.Stop();
            log(QStringLiteral("REACH: [TestOVPNTCP], ") + host + QLatin1Char(':') + QString::number(port) +
                QStringLiteral(" no connection"));
            socket.abort();
            return false;
        }
        // Probe and wait for a valid reply; a closed connection cannot bring one.
        timeout_.Stop();
        socket.write(packet);
        timeout_.Start();
        // A closed or failed connection ends the wait early, because no reply can arrive after it.
        waitOrTimeout([&] { return reach::IsOvpnProbeReply(RecSocketBuffer) || closed; });
        success = reach::IsOvpnProbeReply(RecSocketBuffer);
        // One probe per connection: close it and log the attempt.
        socket.abort();
        timeout_.Stop();
        log(QStringLiteral("REACH: [TestOVPNTCP], ") + host + QLatin1Char(':') + QString::number(port) +
            QStringLiteral(", attempt ") + QString::number(attempt + 1) +
            (success ? QStringLiteral(" answered") : QStringLiteral(" no answer")));
    }
    TestTCPConnected = false;
    return success;
}

bool TReachability::TestProxyTCP(int port, const QString& host, const QString& proxyHost, int proxyPort,
                                 const QString& proxyUser, const QString& proxyPassword) {
    // Cleared first so that an early return or a probe without a status reports 0 through
    // LastHttpStatus.
    lastHttpStatus_ = 0;
    const QByteArray request = reach::ProxyProbeRequest(host, port, proxyUser, proxyPassword);
    // An empty request means ProxyProbeRequest refused the host or the port.
    if (request.isEmpty() || proxyHost.isEmpty() || proxyPort <= 0 || proxyPort > 65535) {
        log(QStringLiteral("REACH: [TestProxyTCP], no usable proxy or host"));
        return false;
    }
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy); // this socket talks to the proxy itself
    bool failed = false;
    bool connectedToProxy = false;
    QByteArray answer;
    // The request is written as soon as the TCP connection to the proxy is made.
    connect(&socket, &QTcpSocket::connected, this, [&] {
        connectedToProxy = true;
        socket.write(request);
    });
    connect(&socket, &QTcpSocket::errorOccurred, this,
            [&failed](QAbstractSocket::SocketError) { failed = true; });
    connect(&socket, &QTcpSocket::readyRead, this, [&] {
        // The answer is capped at kMaxStatusLine+1 bytes, so a 4097-byte line without a newline
        // yields -2 instead of waiting for the full 30 s.
        answer += socket.read(reach::kMaxStatusLine + 1 - answer.size());
        socket.readAll();
    });
    socket.connectToHost(proxyHost, static_cast<quint16>(proxyPort));
    int status = -1;
    // Bounded only by kProxyTimeoutMs, not by the shared timer. status stays -1 when the limit
    // passes, or when an error comes before a complete line.
    WaitUntil(
        [&] {
            status = reach::HttpStatusFromAnswer(answer);
            return status != -1 || failed;
        },
        kProxyTimeoutMs);
    socket.abort();
    // A negative status leaves lastHttpStatus_ at 0. A 407 answer, for example, is stored as 407
    // and the probe returns false.
    if (status >= 0)
        lastHttpStatus_ = status;
    const bool ok = status == 0 || status == 200;
    log(QStringLiteral("REACH: [TestProxyTCP], ") + host + QLatin1Char(':') + QString::number(port) +
        QStringLiteral(" via ") + proxyHost + QLatin1Char(':') + QString::number(proxyPort) +
        QStringLiteral(", connected = ") + QString::number(connectedToProxy ? 1 : 0) +
        QStringLiteral(", status = ") + QString::number(status));
    return ok;
}
