// TOvpnConnector: the command channel to Velnorserv and the portal requests.
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vpn/ovpn_connector.h"
#include "client/vpn/portal_request.h"
#include "service/host/protocol/velnorserv_protocol.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTcpSocket>

namespace {
constexpr int kServiceConnectMs = 12000;
constexpr int kServiceReplyMs = 2000;
constexpr qint64 kMaxPortalAnswerBytes = 1 << 20;
} // namespace

// ---------------------------------------------------------------------------
// Service command channel

void TOvpnConnector::velnorServDataAvailable() {
    const QStringList lines = serviceLines_.Feed(mgmVelnorServ->readAll());
    for (const QString& line : lines) {
        diag(QStringLiteral("RCV-VelnorServ: ") + line);
        // The service greets every connection before it reads a command, so
        // the first line is never the answer to one, however early it was sent.
        if (serviceGreetingDue_ && !line.isEmpty()) {
            serviceGreetingDue_ = false;
            if (replySlot_ == nullptr)
                VelnorServReceiveStr = line;
            continue;
        }
        VelnorServReceiveStr = line;
        if (line.isEmpty())
            continue;
        if (replySlot_ != nullptr) {
            *replySlot_ = line; // the command's reply; later lines are its output
            replySlot_ = nullptr;
        }
    }
}

bool TOvpnConnector::ConnectToVelnorServ() {
    VelnorServConnected = false;
    mgmVelnorServ->abort();
    serviceLines_.Clear();
    replySlot_ = nullptr;
    ++serviceConnection_;
    serviceWanted_ = true;
    mgmVelnorServ->connectToHost(QStringLiteral("127.0.0.1"), VelnorServPort);
    // A refused connection ends the wait at once (it is not retried).
    WaitUntil(
        [this] { return VelnorServConnected || mgmVelnorServ->state() == QAbstractSocket::UnconnectedState; },
        kServiceConnectMs);
    if (!VelnorServConnected)
        mgmVelnorServ->abort();
    return VelnorServConnected;
}

bool TOvpnConnector::DisconnectFromVelnorServ() {
    serviceWanted_ = false;
    mgmVelnorServ->abort();
    VelnorServConnected = false;
    replySlot_ = nullptr;
    ++serviceConnection_;
    return true;
}

// Answers are told apart by their order only: once a reply is overdue, a late
// one would be read as the next command's. The channel starts afresh.
void TOvpnConnector::resetServiceChannel(const QString& why) {
    logLine(QStringLiteral("CONNECT VPN: ") + why + QStringLiteral(", channel reset"));
    mgmVelnorServ->abort();
    VelnorServConnected = false;
    replySlot_ = nullptr;
    ++serviceConnection_;
}

// A channel that was connected on purpose and then lost (the service was
// restarted, or the channel was reset after a missing answer) is connected
// again once before a command goes out.
bool TOvpnConnector::serviceChannelReady() {
    if (mgmVelnorServ->state() == QAbstractSocket::ConnectedState)
        return true;
    if (!serviceWanted_)
        return false;
    logLine(QStringLiteral("CONNECT VPN: service channel lost, connecting again"));
    return ConnectToVelnorServ();
}

int TOvpnConnector::SendCommandVelnorServ(const QString& _cmd) {
    // Cleared first: a caller that reads the reply of a command that never went
    // out must not find the previous command's reply.
    VelnorServReceiveStr.clear();
    serviceReply_.clear();
    if (!ovpn::IsSingleLineCommand(_cmd)) {
        diag(QStringLiteral("SND-VelnorServ refused: a command must be one line"));
        logLine(QStringLiteral("CONNECT VPN: service command refused: it holds a line break"));
        return 0;
    }
    ++serviceCommandsRunning_;
    const auto released = qScopeGuard([this] { --serviceCommandsRunning_; });
    // A command asked for from inside an earlier one's wait (a timer that ran
    // there) goes out once the earlier one has its reply.
    if (replySlot_ != nullptr) {
        WaitUntil([this] { return replySlot_ == nullptr; }, kServiceReplyMs);
        if (replySlot_ != nullptr)
            resetServiceChannel(QStringLiteral("no answer from the service in time to the command before: ") +
                                _cmd);
    }
    if (!serviceChannelReady())
        return 0;
    VelnorServReceiveStr.clear(); // a greeting of a channel connected again just now
    const QByteArray bytes = _cmd.toUtf8() + "\r\n";
    if (mgmVelnorServ->write(bytes) != bytes.size())
        return 0;
    mgmVelnorServ->flush();
    diag(QStringLiteral("SND-VelnorServ: ") + _cmd);
    // The reply is the first non-empty line; an empty output line that follows
    // it in the same read does not hide it. It lands in this call's own slot,
    // so a command sent from inside this wait cannot take it.
    QString reply;
    replySlot_ = &reply;
    const quint64 connection = serviceConnection_;
    WaitUntil(
        [this, &reply, connection] {
            return !reply.isEmpty() || serviceConnection_ != connection ||
                   mgmVelnorServ->state() != QAbstractSocket::ConnectedState;
        },
        kServiceReplyMs);
    if (replySlot_ == &reply)
        replySlot_ = nullptr;
    if (reply.isEmpty() && serviceConnection_ == connection &&
        mgmVelnorServ->state() == QAbstractSocket::ConnectedState)
        resetServiceChannel(QStringLiteral("no answer from the service in time: ") + _cmd);
    serviceReply_ = reply;
    return 1;
}

int TOvpnConnector::RouteExecute(const QString& _cmd) {
    if (SendCommandVelnorServ(_cmd) == 0) {
        logLine(QStringLiteral("CONNECT VPN: route request not sent, no service channel: ") + _cmd);
        return -255;
    }
    if (serviceReply_.isEmpty()) {
        logLine(QStringLiteral("CONNECT VPN: route request got no answer from the service: ") + _cmd);
        return -255;
    }
    return 33;
}

int TOvpnConnector::L2ovL3_Start(const QString& _ip_partner, const QString& _portpartner,
                                 const QString& _ip_router, const QString& _filtertyp,
                                 const QString& _filtertxt, const QString& _logging) {
    const QString cmd = velnorproto::L2ovL3StartCommand(_ip_partner, _portpartner, _ip_router, _filtertyp,
                                                        _filtertxt, _logging);
    // Nothing sent (no channel, or refused) or nothing came back: the bridge
    // state of an unknown outcome.
    if (SendCommandVelnorServ(cmd) == 0 || serviceReply_.isEmpty()) {
        logLine(QStringLiteral("CONNECT VPN: bridge start got no answer from the service"));
        return -255;
    }
    return velnorproto::L2ovL3StartResult(serviceReply_);
}

int TOvpnConnector::L2ovL3_Stop() {
    SendCommandVelnorServ(velnorproto::L2ovL3StopCommand());
    return 1;
}

// ---------------------------------------------------------------------------
// Portal requests

bool TOvpnConnector::Send2Velnor(const QString& _cmd, QString& _ret) {
    // The request: the command, encoded, below the portal address.
    _ret.clear();
    if (!HttpVelnor) {
        HttpVelnor = std::make_unique<QNetworkAccessManager>();
        HttpVelnor->setProxy(QNetworkProxy::NoProxy);
        HttpVelnor->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    const QString address =
        PortalBaseAddress + g_.portalurl + QLatin1Char('/') + ovpn::EncodeRequestCommand(_cmd);
    const QUrl url = QUrl::fromEncoded(address.toLatin1(), QUrl::TolerantMode);
    QNetworkRequest req(url);
    req.setRawHeader("Accept-Language", "en, de");
    req.setRawHeader("Connection", "Keep-Alive");
    req.setRawHeader("User-Agent", "Mozilla/4.0 (compatible; ICS)");
    req.setRawHeader("Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    req.setMaximumRedirectsAllowed(5);
    req.setTransferTimeout(PortalTimeoutMs);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    DocFileName.clear();

    // The reply belongs to this call: only the deleteLater below ends it.
    QNetworkReply* reply = HttpVelnor->get(req);
    bool tooLarge = false;
    const QMetaObject::Connection progress =
        connect(reply, &QNetworkReply::downloadProgress, this, [&tooLarge, reply](qint64 received, qint64) {
            if (received > kMaxPortalAnswerBytes) {
                tooLarge = true;
                reply->abort();
            }
        });
    const bool finished = WaitUntil([reply] { return reply->isFinished(); }, PortalTotalLimitMs);
    if (!finished)
        reply->abort();
    disconnect(progress);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool httpError = status >= 400 && status != 401 && status != 407;
    const bool transportError = reply->error() != QNetworkReply::NoError && status != 401 && status != 407;
    if (!finished || tooLarge || status == 0 || httpError || transportError) {
        diag(QStringLiteral("Velnor Command Exception"));
        reply->deleteLater();
        return false;
    }
    // The document's name, with the extension its content type gives.
    const QUrl finalUrl = reply->url();
    DocFileName = QFileInfo(finalUrl.path()).fileName();
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    const QString base = QFileInfo(DocFileName).completeBaseName();
    if (type == "image/gif")
        DocFileName = base + QStringLiteral(".gif");
    else if (type == "image/jpeg")
        DocFileName = base + QStringLiteral(".jpg");
    else if (type == "image/bmp")
        DocFileName = base + QStringLiteral(".bmp");
    // Only a named text document is an answer.
    bool ok = false;
    if (!DocFileName.isEmpty() && type.startsWith("text/")) {
        _ret = ovpn::BodyAsLines(reply->readAll(), ovpn::CharsetOf(contentType));
        ok = true;
    }
    reply->deleteLater();
    return ok;
}

int TOvpnConnector::getInfo(const QString& command, QString& _ret) {
    QString answer;
    if (!Send2Velnor(command, answer)) {
        _ret.clear();
        return -255;
    }
    _ret = answer;
    return ovpn::SplitPortalAnswer(answer, _ret);
}

int TOvpnConnector::GetInfoVelnor(const QString& _user, QString& _ret) {
    return getInfo(ovpn::GetInfoCommand(_user), _ret);
}

int TOvpnConnector::GetDeviceInfoVelnor(const QString& _user, QString& _ret) {
    return getInfo(ovpn::DeviceInfoCommand(_user), _ret);
}

int TOvpnConnector::GetLANRoutesInfoVelnor(const QString& _user, QString& _ret) {
    return getInfo(ovpn::LANRoutesInfoCommand(_user), _ret);
}

int TOvpnConnector::GetDeviceUSBInfoVelnor(const QString& _user, QString& _ret) {
    return getInfo(ovpn::DeviceUSBInfoCommand(_user), _ret);
}

int TOvpnConnector::SetInfoVelnor(const QString& _user, const QString& _os, const QString& _version,
                                  QString& _ret) {
    return getInfo(ovpn::SetInfoCommand(_user, _version, _os), _ret);
}
