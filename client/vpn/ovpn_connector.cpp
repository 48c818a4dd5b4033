// TOvpnConnector: construction, diagnostics and the OpenVPN launch through the
// launcher.
#include "client/vpn/ovpn_connector.h"

#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vpn/launcher_socket.h"
#include "client/vpn/mgmt_password.h"
#include "client/vpn/ovpn_cmdline.h"
#include "client/vpn/portal_request.h"
#include "platform/linux/launcher/protocol/launcher_message.h"
#include "platform/services.h"
#include "shared/U_log.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <csignal>
#include <sys/types.h>

using ovpn::WipeBytes;

namespace {
// The launcher answers a kill when the process is gone; it waits up to its grace
// period (3 s) before SIGKILL.
constexpr int kKillReplyMs = 6000;
// kStartReplyMs bounds both the launcher send and the wait for its process-ID reply; kHoldMs
// bounds the wait for the hold state after the console connects.
constexpr int kStartReplyMs = 5000;
constexpr int kHoldMs = 5000;
} // namespace

// Delegates to the main constructor with the client's Global settings object.
TOvpnConnector::TOvpnConnector(QObject* parent) : TOvpnConnector(Global, parent) {}

TOvpnConnector::TOvpnConnector(tGlobal& g, QObject* parent)
    : QObject(parent), g_(g), pipe_(std::make_unique<ovpn::TLauncherSocket>()),
      mgmConsoleOVPN(std::make_unique<QTcpSocket>()), mgmVelnorServ(std::make_unique<QTcpSocket>()) {
    PortalBaseAddress = QString::fromLatin1(ovpn::kPortalBaseAddress);
    // The console and the service are local: never through the browser's proxy.
    mgmConsoleOVPN->setProxy(QNetworkProxy::NoProxy);
    mgmVelnorServ->setProxy(QNetworkProxy::NoProxy);
    // Console bytes go through consoleLines_ in mgmConsoleOVPNDataAvailable, and each complete
    // line is handled there.
    connect(mgmConsoleOVPN.get(), &QTcpSocket::readyRead, this, &TOvpnConnector::mgmConsoleOVPNDataAvailable);
    // On connect, the splitter is emptied so that leftover bytes from an earlier connection cannot
    // join the first new line; MgmConOvpnConnected is set last.
    connect(mgmConsoleOVPN.get(), &QTcpSocket::connected, this, [this] {
        mgmConsoleOVPN->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        setQuickAck();
        consoleLines_.Clear();
        diag(QStringLiteral("Connected to OpenVPN Management Console (0)"));
        logLine(QStringLiteral("CONNECT VPN: Connected to OpenVPN Management Console (0)"));
        MgmConOvpnConnected = true;
    });
    connect(mgmConsoleOVPN.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (MgmConOvpnConnected)
            return; // a later error (OpenVPN ended) is no connect failure
        const QString code = QString::number(static_cast<int>(e));
        diag(QStringLiteral(" could not connect to OpenVPN Management Console (") + code +
             QStringLiteral("), try reconnect"));
        logLine(QStringLiteral("CONNECT VPN: could not connect to OpenVPN Management Console (") + code +
                QStringLiteral(")"));
    });
    // Clearing the flag on disconnect lets a later connect error be reported as a connect failure
    // again.
    connect(mgmConsoleOVPN.get(), &QTcpSocket::disconnected, this, [this] { MgmConOvpnConnected = false; });

    connect(mgmVelnorServ.get(), &QTcpSocket::readyRead, this, &TOvpnConnector::velnorServDataAvailable);
    // serviceGreetingDue_ marks the connection's first line as the greeting, so it is not taken as
    // a command reply.
    connect(mgmVelnorServ.get(), &QTcpSocket::connected, this, [this] {
        serviceLines_.Clear();
        serviceGreetingDue_ = true;
        diag(QStringLiteral("Connected to Velnor Service (0)"));
        VelnorServConnected = true;
    });
    connect(mgmVelnorServ.get(), &QTcpSocket::disconnected, this, [this] {
        if (VelnorServConnected)
            diag(QStringLiteral("Velnor Service closed the connection"));
        VelnorServConnected = false;
    });
    connect(mgmVelnorServ.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // Errors once connected, and a remote close, are left to the disconnected handler so they
        // are not reported as connect failures.
        if (VelnorServConnected || e == QAbstractSocket::RemoteHostClosedError)
            return;
        diag(QStringLiteral(" could not connect to Velnor Service  (") +
             QString::number(static_cast<int>(e)) + QStringLiteral("), try reconnect"));
    });
}

// Closes the service channel with up to 1 s for it to go down, then zero-fills the management
// password.
TOvpnConnector::~TOvpnConnector() {
    if (mgmVelnorServ->state() == QAbstractSocket::ConnectedState) {
        mgmVelnorServ->disconnectFromHost();
        WaitUntil([this] { return mgmVelnorServ->state() == QAbstractSocket::UnconnectedState; }, 1000);
    }
    WipeBytes(mgmtPassword_);
}

void TOvpnConnector::diag(const QString& line) {
    emit Diagnostic(line);
}

void TOvpnConnector::logLine(const QString& text) {
    if (log_)
        log_->LogAdd(text);
}

// ---------------------------------------------------------------------------
// Launcher

bool TOvpnConnector::CreateOvpnPipe(const QString& _pipename) {
    // A non-empty LauncherSocketPath replaces the platform path derived from the name.
    const QString path =
        LauncherSocketPath.isEmpty() ? platform::LauncherSocketPath(_pipename) : LauncherSocketPath;
    QString why;
    if (!pipe_->Open(path, &why)) {
        diag(QStringLiteral("CreateOvpnPipe = ") + why);
        return false;
    }
    return true;
}

bool TOvpnConnector::StartOVPNviaPipe(const QString& _path, const QString& _cmd,
                                      const QByteArray& stdinText) {
    // The password travels as the message's stdin text. The QString copy is zero-filled right
    // after encoding, and the encoded buffer is wiped after Send whether or not it succeeded.
    ovpn::TStartupMessage msg{_path, _cmd, QString::fromLatin1(stdinText)};
    QByteArray buffer = ovpn::EncodeStartupMessage(msg);
    msg.stdinText.fill(QChar(0));
    QString why;
    const bool ok = pipe_->Send(buffer, kStartReplyMs, &why);
    ovpn::WipeBytes(buffer);
    if (!ok) {
        // A time-out is logged with different wording than other send failures.
        if (why == QLatin1String("timed out"))
            logLine(
                QStringLiteral("CONNECT VPN: Waiting for the write operation to the openvpnPipe failed : ") +
                why);
        else
            logLine(QStringLiteral("CONNECT VPN: Write to openvpnPipe failed: ") + why);
    }
    return ok;
}

bool TOvpnConnector::ReadOvpnPipe() {
    // Does not wait: the pipe must be open and already have data, otherwise false.
    if (!pipe_->IsOpen() || !pipe_->Readable()) {
        diag(QStringLiteral("ReadOvpnPipe = No PeekNamedPipe"));
        return false;
    }
    bool closed = false;
    const QByteArray bytes = pipe_->Read(ovpn::kMaxReplyBytes, &closed);
    if (bytes.isEmpty()) {
        diag(QStringLiteral("ReadOvpnPipe = No Read"));
        if (closed)
            pipe_->Close(); // the launcher went away: nothing more will come
        return false;
    }
    const ovpn::TLauncherReply r = ovpn::ParseLauncherReply(bytes);
    diag(QStringLiteral("ReadOvpnPipe NumberOfBytesRead = ") + QString::number(bytes.size()));
    diag(QStringLiteral("ReadOvpnPipe #1 = [") + r.statusLine + QLatin1Char(']'));
    // A non-zero status records the error number and text; a zero status with a positive PID sets
    // ovpnPIDstr, which is what StartOVPNService treats as a successful start. A zero status
    // without a PID changes nothing but still returns true.
    if (r.status != 0) {
        ovpnERRNumstr = QString::number(r.status);
        ovpnERRMsgstr = r.second;
        diag(QStringLiteral("ReadOvpnPipe: errMsg = ") + ovpnERRMsgstr);
    } else if (r.pid && *r.pid > 0) {
        ovpnPIDstr = QString::number(*r.pid);
        diag(QStringLiteral("ReadOvpnPipe: PID = ") + ovpnPIDstr);
    }
    diag(QStringLiteral("ReadOvpnPipe #2 = ") + r.second);
    diag(QStringLiteral("ReadOvpnPipe #3 = ") + r.description);
    diag(QStringLiteral("ReadOvpnPipe = ") + r.statusLine + QLatin1Char(' ') + r.second + QLatin1Char(' ') +
         r.description);
    return true;
}

bool TOvpnConnector::CloseOvpnPipe() {
    return pipe_->Close();
}

// PortCheckFinished is shared with the lambdas and set by either the connect or the error signal.
// The wait gives up after 2.5 s, and the port counts as open only if the socket reached the
// connected state.
bool TOvpnConnector::IsPortOpen(const QString& Host, int Port) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    PortCheckFinished = false;
    connect(&socket, &QTcpSocket::connected, this, [this] { PortCheckFinished = true; });
    connect(&socket, &QTcpSocket::errorOccurred, this, [this] { PortCheckFinished = true; });
    socket.connectToHost(Host, static_cast<quint16>(Port));
    WaitUntil([this] { return PortCheckFinished; }, 2500);
    const bool open = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    return open;
}

// With an open launcher pipe, the kill is delegated and counts as OK only on a reply with status
// 0; otherwise SIGTERM is sent directly. A PID that is non-numeric or not positive reports ERROR
// without doing anything.
void TOvpnConnector::KillPorcessByPID(const QString& pid, QString& result) {
    bool ok = false;
    const qint64 n = pid.toLongLong(&ok);
    bool killed = false;
    if (ok && n > 0 && pipe_->IsOpen()) {
        // A process the launcher started for this connection: the launcher ends it
        // and answers once it is gone.
        QString why;
        if (pipe_->Send(ovpn::EncodeKillRequest(n), kKillReplyMs, &why)) {
            QByteArray reply;
            bool closed = false;
            // Waits until a reply arrives or the launcher closes the pipe; an empty reply or a
            // time-out leaves killed false.
            WaitUntil(
                [&] {
                    if (!pipe_->Readable())
                        return false;
                    reply = pipe_->Read(ovpn::kMaxReplyBytes, &closed);
                    return !reply.isEmpty() || closed;
                },
                kKillReplyMs);
            killed = !reply.isEmpty() && ovpn::ParseLauncherReply(reply).status == 0;
        }
    } else if (ok && n > 0) {
        killed = ::kill(static_cast<pid_t>(n), SIGTERM) == 0;
    }
    result = killed ? QStringLiteral("[+] Kill Process : OK") : QStringLiteral("[-] Kill Process : ERROR");
    diag(result);
}

// Returns 0 once OpenVPN waits for hold release; -1 on a pipe failure or a cancel during the hold
// wait; -2 if the command line is refused or the send fails; -6 if the port is taken; -5 if no PID
// arrives; -4 if the console fails or the hold state never comes.
int TOvpnConnector::StartOVPNService() {
    ovpn_status.State_LastResp.clear();
    // An empty cipher is written back to the global settings, so later reads also see the default.
    if (g_.used_tls_cipher.isEmpty())
        g_.used_tls_cipher = QLatin1String(ovpn::kDefaultTlsCipher);
    diag(QStringLiteral("Start OpenVPN Command"));
    // The channel to the launcher.
    if (!CreateOvpnPipe(g_.ApplicationName))
        return -1;
    // The OpenVPN command line and a fresh management password.
    ovpn::TOvpnLaunchSettings s;
    s.serverfile = g_.serverfile;
    s.vpnServerDNSIP = g_.vpnServerDNSIP;
    s.defaultServerHost = QLatin1String(kDefaultVpnServerDNSIP);
    s.port = g_.port;
    s.use_proxy = g_.use_proxy;
    s.proxy_name = g_.proxy_name;
    s.proxy_port = g_.proxy_port;
    s.extended_logging = g_.extended_logging;
    s.ApplicationDataPath = g_.ApplicationDataPath;
    s.used_tls_cipher = g_.used_tls_cipher;
    s.vpnMgmtConsolePort = g_.vpnMgmtConsolePort;
    const ovpn::TCmdLineResult cmd = ovpn::BuildOvpnCommandLine(s);
    // Cleared before the launch so that a PID from an earlier start cannot count as this start's
    // success.
    ovpnPIDstr.clear();
    ovpnERRNumstr.clear();
    ovpnERRMsgstr.clear();
    if (!cmd.ok) {
        logLine(QStringLiteral("CONNECT VPN: OpenVPN command line refused: ") + cmd.error);
        diag(QStringLiteral("OpenVPN command line refused: ") + cmd.error);
        CloseOvpnPipe();
        return -2;
    }
    // The previous password is wiped before a new one replaces it, and generation_ counts this
    // start.
    WipeBytes(mgmtPassword_);
    mgmtPassword_ = ovpn::GenerateMgmtPassword();
    ++generation_;
    const QString port = QString::number(g_.vpnMgmtConsolePort);
    // A console port that is already taken belongs to someone else.
    if (IsPortOpen(QStringLiteral("127.0.0.1"), g_.vpnMgmtConsolePort)) {
        logLine(QStringLiteral("CONNECT VPN: Existing process already listening on port ") + port +
                QStringLiteral(". Cannot Start OpenVPN."));
        WipeBytes(mgmtPassword_, '0');
        CloseOvpnPipe();
        return -6;
    }
    // The launcher starts OpenVPN; the password goes to its standard input.
    diag(QStringLiteral("OpenVPN options: ") + cmd.cmdline);
    if (!StartOVPNviaPipe(g_.config_path, cmd.cmdline, mgmtPassword_)) {
        WipeBytes(mgmtPassword_, '0');
        CloseOvpnPipe();
        return -2;
    }
    // The launcher's reply with OpenVPN's process ID, or a stop after the time-out.
    QElapsedTimer clock;
    clock.start();
    // Each pass waits for the remaining time only; for example, after 4200 ms it waits 800 ms, and
    // max keeps the wait at least 1 ms. A read with no data loops again. A cancel, a closed pipe
    // or a parsed reply ends the loop, and a time-out stops the service first.
    for (;;) {
        WaitUntil([this] { return !pipe_->IsOpen() || pipe_->Readable() || CancelConnection; },
                  static_cast<int>(std::max<qint64>(1, kStartReplyMs - clock.elapsed())));
        if (pipe_->IsOpen() && pipe_->Readable() && ReadOvpnPipe())
            break;
        if (CancelConnection || !pipe_->IsOpen())
            break;
        if (clock.elapsed() >= kStartReplyMs) {
            // With no PID yet, StopOVPNService only closes the pipe, drops the console and sets
            // the state to top_NIL.
            StopOVPNService();
            break;
        }
    }
    // An error reply, a cancel and a time-out all leave ovpnPIDstr empty and end here.
    if (ovpnPIDstr.isEmpty()) {
        WipeBytes(mgmtPassword_, '0');
        CloseOvpnPipe(); // the launcher ends anything it started for this connection
        return -5;
    }
    // The management console.
    if (!ConnectToMgmConOvpn(port, mgmtPassword_)) {
        WipeBytes(mgmtPassword_, '0');
        DisConnectOVPN();
        return -4;
    }
    // OpenVPN is ready once it reports that it waits for the hold release.
    WipeBytes(mgmtPassword_, '0');
    const bool held =
        WaitUntil([this] { return ovpn_status.state == top_HOLD_RELEASE || CancelConnection; }, kHoldMs);
    if (held && ovpn_status.state == top_HOLD_RELEASE)
        return 0;
    if (CancelConnection)
        return -1;
    DisConnectOVPN();
    return -4;
}

// Always returns 1. The console is aborted rather than closed cleanly, and the state is reset to
// top_NIL even if the kill failed.
int TOvpnConnector::StopOVPNService() {
    if (!ovpnPIDstr.isEmpty()) {
        QString result;
        KillPorcessByPID(ovpnPIDstr, result);
    }
    CloseOvpnPipe();
    ovpnPIDstr.clear();
    if (mgmConsoleOVPN->state() != QAbstractSocket::UnconnectedState)
        mgmConsoleOVPN->abort();
    MgmConOvpnConnected = false;
    ovpn_status.state = top_NIL;
    return 1;
}
