// TOvpnConnector: the OpenVPN management console and ConnectOVPN.
#include "client/config/U_wait.h"
#include "client/vpn/console_owner.h"
#include "client/vpn/mgmt_password.h"
#include "client/vpn/ovpn_connector.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
constexpr int kAnswerMs = 2000;
constexpr int kConsoleConnectMs = 12000;
// How long a connection may wait in the console's accept queue before its
// owner is known.
constexpr int kOwnerCheckMs = 2000;

// The diagnostic window never shows a secret: the management password and the
// value of a "password" command are replaced.
QString shownCommand(const QString& cmd, bool secret) {
    if (secret)
        return QStringLiteral("********");
    if (cmd.startsWith(QLatin1String("password "))) {
        const qsizetype valueStart = cmd.lastIndexOf(QLatin1String(" \""));
        return (valueStart > 0 ? cmd.left(valueStart) : QStringLiteral("password")) +
               QStringLiteral(" ********");
    }
    return cmd;
}
// Whether something listens on 127.0.0.1:port, read from the kernel's socket
// table without connecting (OpenVPN's console takes one client at a time and
// is slow to accept the next one after a probe went away).
bool loopbackPortListens(int port) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray any = "00000000:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() > 3 && (w[1] == local || w[1] == any) && w[3] == "0A")
            return true;
    }
    return false;
}
} // namespace

ovpn::TConsoleFlags TOvpnConnector::flags() const {
    return ovpn::TConsoleFlags{UserConnectInProgress, VelnorConnected, HTTPAuthRequestNeeded};
}

void TOvpnConnector::setFlags(const ovpn::TConsoleFlags& f) {
    UserConnectInProgress = f.UserConnectInProgress;
    VelnorConnected = f.VelnorConnected;
    HTTPAuthRequestNeeded = f.HTTPAuthRequestNeeded;
}

void TOvpnConnector::setQuickAck() {
    // OpenVPN writes each console line as its own small segment; without quick
    // acknowledgements every line waits for the delayed ACK timer.
    const qintptr fd = mgmConsoleOVPN->socketDescriptor();
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TOvpnConnector::mgmConsoleOVPNDataAvailable() {
    const QByteArray bytes = mgmConsoleOVPN->readAll();
    setQuickAck(); // the kernel clears it again after a while: renew after every read
    const QStringList lines = consoleLines_.Feed(bytes);
    for (const QString& line : lines)
        handleConsoleLine(line);
}

void TOvpnConnector::handleConsoleLine(const QString& line) {
    diag(QStringLiteral("RCV-MgmCon: ") + line);
    const Tovpn_status before = ovpn_status.state;
    ovpn::TConsoleFlags f = flags();
    const ovpn::TConsoleLineResult r = ovpn::ApplyConsoleLine(ovpn_status, f, line);
    setFlags(f);
    ++consoleEvents_;
    if (steps_ && ovpn_status.state != before)
        steps_->Observe(ovpn_status.state);
    if (r.interrupt)
        stopProcessAfterInterrupt();
    emit StateChanged();
}

// The interrupt's state effects are applied by the rules already; ending the
// process needs waits of its own, so it runs from the event loop, not inside
// the socket's read handler. It does not touch the state again.
void TOvpnConnector::stopProcessAfterInterrupt() {
    if (interruptQueued_)
        return;
    interruptQueued_ = true;
    const quint64 gen = generation_;
    QTimer::singleShot(0, this, [this, gen] {
        interruptQueued_ = false;
        if (gen != generation_)
            return; // a new OpenVPN was started meanwhile: it is not ours to stop
        logLine(QStringLiteral("CONNECT VPN: connection interrupted, OpenVPN stopped"));
        const Tovpn_status keep = ovpn_status.state;
        OMan_SigTERM();
        StopOVPNService();
        ovpn_status.state = keep;
    });
}

bool TOvpnConnector::ConnectToMgmConOvpn(const QString& _port, const QByteArray& password) {
    // A fresh connection: nothing left from the last one.
    MgmConOvpnConnected = false;
    mgmConsoleOVPN->abort();
    consoleLines_.Clear();
    const int port = _port.toInt();
    // Up to five probes for the console port.
    bool open = false;
    for (int i = 0; i < 5 && !open; ++i) {
        open = IsPortOpen(QStringLiteral("127.0.0.1"), port);
        if (!open) {
            // Up to 500 ms before the next probe, over as soon as OpenVPN listens
            // (it opens the port some 50 ms after its start).
            WaitUntil([port] { return loopbackPortListens(port); }, 500);
            logLine(QStringLiteral("CONNECT VPN: Port ") + _port + QStringLiteral(" is not open"));
        }
    }
    if (!open)
        return false;
    logLine(QStringLiteral("CONNECT VPN: Port ") + _port + QStringLiteral(" is open"));
    mgmConsoleOVPN->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    // A refused connection ends the wait at once (nothing retries it).
    WaitUntil(
        [this] {
            return MgmConOvpnConnected || mgmConsoleOVPN->state() == QAbstractSocket::UnconnectedState;
        },
        kConsoleConnectMs);
    // Connected, and to OpenVPN's own console: only then the password goes.
    if (!MgmConOvpnConnected) {
        mgmConsoleOVPN->abort();
        return false;
    }
    if (!mgmConsoleOVPN->isOpen())
        return false;
    if (!consoleOwnedByOpenVpn(static_cast<quint16>(port))) {
        mgmConsoleOVPN->abort();
        MgmConOvpnConnected = false;
        return false;
    }
    ovpn_status.ReceiveConsole.clear();
    QByteArray line = password + "\r\n";
    mgmConsoleOVPN->write(line);
    mgmConsoleOVPN->flush();
    ovpn::WipeBytes(line);
    diag(QStringLiteral("SND-MgmCon: ") + shownCommand(QString(), true));
    WaitUntil([this] { return !ovpn_status.ReceiveConsole.isEmpty() || !MgmConOvpnConnected; }, kAnswerMs);
    return true;
}

// Before anything secret goes out: the other end of the console connection
// (and any listener on the port) must belong to ConsoleOwnerUid, the user the
// launcher runs OpenVPN as. Any local user could have bound the port first.
bool TOvpnConnector::consoleOwnedByOpenVpn(quint16 port) {
    const quint16 clientPort = mgmConsoleOVPN->localPort();
    ovpn::TConsoleOwnerVerdict verdict;
    QString why;
    WaitUntil(
        [&] {
            const auto table = platform::TcpSocketsOnLocalPort(port, &why);
            if (!table) {
                verdict = {};
                return true;
            }
            verdict = ovpn::JudgeConsoleOwner(*table, port, clientPort, ConsoleOwnerUid);
            return verdict.kind != ovpn::TConsoleOwnerVerdict::Pending;
        },
        kOwnerCheckMs);
    const QString portText = QString::number(port);
    switch (verdict.kind) {
    case ovpn::TConsoleOwnerVerdict::Trusted:
        return true;
    case ovpn::TConsoleOwnerVerdict::Impostor:
        logLine(QStringLiteral("CONNECT VPN: management console port ") + portText +
                QStringLiteral(" belongs to uid ") + QString::number(verdict.uid) +
                QStringLiteral(", not to OpenVPN (uid ") + QString::number(ConsoleOwnerUid) +
                QStringLiteral("): nothing sent"));
        diag(QStringLiteral("Management console port ") + portText + QStringLiteral(" belongs to uid ") +
             QString::number(verdict.uid) + QStringLiteral(", connection refused"));
        return false;
    case ovpn::TConsoleOwnerVerdict::Pending:
    case ovpn::TConsoleOwnerVerdict::Unknown:
        break;
    }
    logLine(QStringLiteral("CONNECT VPN: owner of management console port ") + portText +
            QStringLiteral(" unknown") +
            (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')) +
            QStringLiteral(": nothing sent"));
    return false;
}

int TOvpnConnector::SendCommandMgmConOvpn(const QString& _cmd) {
    if (!MgmConOvpnConnected || mgmConsoleOVPN->state() != QAbstractSocket::ConnectedState)
        return 0;
    if (!ovpn::IsSingleLineCommand(_cmd)) {
        diag(QStringLiteral("SND-MgmCon refused: a command must be one line"));
        logLine(QStringLiteral("CONNECT VPN: console command refused: it holds a line break"));
        return 0;
    }
    ovpn_status.ReceiveConsole.clear();
    const QByteArray bytes = _cmd.toUtf8() + "\r\n";
    if (mgmConsoleOVPN->write(bytes) != bytes.size())
        return 0;
    mgmConsoleOVPN->flush();
    diag(QStringLiteral("SND-MgmCon: ") + shownCommand(_cmd, false));
    WaitUntil([this] { return !ovpn_status.ReceiveConsole.isEmpty() || !MgmConOvpnConnected; }, kAnswerMs);
    return 1;
}

bool TOvpnConnector::OMan_HoldRelease() {
    SendCommandMgmConOvpn(QStringLiteral("hold release"));
    return true;
}

bool TOvpnConnector::OMan_Hold_Off() {
    SendCommandMgmConOvpn(QStringLiteral("hold off"));
    return true;
}

bool TOvpnConnector::OMan_State_On() {
    SendCommandMgmConOvpn(QStringLiteral("state on"));
    Pause(StatePauseMs);
    return true;
}

bool TOvpnConnector::OMan_State_Off() {
    SendCommandMgmConOvpn(QStringLiteral("state off"));
    return true;
}

bool TOvpnConnector::OMan_State() {
    SendCommandMgmConOvpn(QStringLiteral("state"));
    Pause(StatePauseMs);
    return true;
}

bool TOvpnConnector::runAuth(const QString& type, const QString& username, const QString& password) {
    QString why;
    const auto cmds = ovpn::BuildCredentialCommands(type, username, password, &why);
    if (!cmds) {
        logLine(QStringLiteral("CONNECT VPN: ") + type + QStringLiteral(" credentials refused: ") + why);
        diag(type + QStringLiteral(" credentials refused: ") + why);
        return false;
    }
    Pause(AuthPauseMs);
    SendCommandMgmConOvpn(cmds->first);
    Pause(AuthBetweenMs);
    SendCommandMgmConOvpn(cmds->second);
    return true;
}

bool TOvpnConnector::OMan_Auth(const QString& username, const QString& password) {
    runAuth(QStringLiteral("Auth"), username, password);
    return true;
}

bool TOvpnConnector::OMan_AuthHTTPProxy(const QString& username, const QString& password) {
    runAuth(QStringLiteral("HTTP Proxy"), username, password);
    return true;
}

bool TOvpnConnector::OMan_SigHUP() {
    SendCommandMgmConOvpn(QStringLiteral("signal SIGHUP"));
    return true;
}

bool TOvpnConnector::OMan_SigTERM() {
    SendCommandMgmConOvpn(QStringLiteral("signal SIGTERM"));
    return true;
}

int TOvpnConnector::startCommands() {
    OMan_State_On();
    OMan_State();
    OMan_Hold_Off();
    OMan_HoldRelease();
    return 0;
}

int TOvpnConnector::ConnectOVPN(const QString& username, const QString& passwort, const QString& http_user,
                                const QString& http_password) {
    // Credentials that cannot be sent safely start nothing.
    QString why;
    if (!ovpn::CredentialValueAcceptable(username, &why) ||
        !ovpn::CredentialValueAcceptable(passwort, &why)) {
        logLine(QStringLiteral("CONNECT VPN: credentials refused: ") + why);
        diag(QStringLiteral("Credentials refused: ") + why);
        ovpn_status.state = top_AUTH_FAILED;
        ovpn_status.lasterror = teop_AUTH_FAILURE;
        return 0;
    }
    CancelConnection = false;
    const int started = StartOVPNService();
    if (started != 0)
        return started;
    VelnorConnected = false;
    HTTPAuthRequestNeeded = false;
    UserConnectInProgress = true;
    ovpn_status.lasterror = teop_NONE;
    startCommands();
    // The step machine follows the console's state until it finishes, the time
    // runs out or the connect is cancelled.
    ovpn::TConnectSteps steps;
    steps_ = &steps;
    QElapsedTimer clock;
    clock.start();
    while (!steps.Finished()) {
        const ovpn::TConnectStep stepBefore = steps.Current();
        const quint64 eventsBefore = consoleEvents_;
        switch (steps.Perform(ovpn_status.state)) {
        case ovpn::TConnectAction::None:
            break;
        case ovpn::TConnectAction::SendAuth:
            OMan_Auth(username, passwort);
            break;
        case ovpn::TConnectAction::SendProxyAuth:
            if (!ovpn::CredentialValueAcceptable(http_user, &why) ||
                !ovpn::CredentialValueAcceptable(http_password, &why)) {
                logLine(QStringLiteral("CONNECT VPN: HTTP Proxy credentials refused: ") + why);
                DisConnectOVPN();
                ovpn_status.state = top_HTTP_AUTH_FAILED;
                ovpn_status.lasterror = teop_HTTP_AUTH_FAILURE;
                steps_ = nullptr;
                UserConnectInProgress = false;
                return 0;
            }
            OMan_AuthHTTPProxy(http_user, http_password);
            break;
        case ovpn::TConnectAction::Restart:
            DisConnectOVPN();
            Delay(RestartDelayMs);
            StartOVPNService();
            startCommands();
            break;
        case ovpn::TConnectAction::Connected:
            VelnorConnected = true;
            break;
        case ovpn::TConnectAction::Stop:
            break;
        case ovpn::TConnectAction::Abort: {
            // The failure that ended the connect stays visible after the stop.
            const Tovpn_status failure = ovpn_status.state;
            DisConnectOVPN();
            ovpn_status.state = failure;
            break;
        }
        }
        if (steps.Finished())
            break;
        if (clock.elapsed() >= ConnectTimeoutMs) {
            DisConnectOVPN();
            ovpn_status.state = top_CONNECTTIMEOUT;
            ovpn_status.lasterror = teop_CONNECTTIMEOUT;
            break;
        }
        if (CancelConnection) {
            DisConnectOVPN();
            ovpn_status.state = top_NIL;
            ovpn_status.lasterror = teop_NONE;
            break;
        }
        // Nothing moved: wait for the next console line (or the cancel / time-out).
        if (steps.Current() == stepBefore)
            WaitUntil([this, eventsBefore] { return consoleEvents_ != eventsBefore || CancelConnection; },
                      static_cast<int>(std::max<qint64>(1, ConnectTimeoutMs - clock.elapsed())));
    }
    steps_ = nullptr;
    UserConnectInProgress = false;
    return steps.Succeeded() ? 1 : 0;
}

bool TOvpnConnector::DisConnectOVPN() {
    VelnorConnected = false;
    OMan_SigTERM();
    if (ovpn_status.state == top_CONNECTING || ovpn_status.state == top_CONNECTED ||
        ovpn_status.state == top_HTTPPROXY_RECONNECTING)
        ovpn_status.state = top_NIL;
    StopOVPNService();
    return true;
}

bool TOvpnConnector::DoInterruptOVPN() {
    return DisConnectOVPN();
}
