/*
 * Serves the usb_* text commands that attach remote USB/IP devices to the local vhci_hcd. Command
 * parses and dispatches each line. Attach imports the device over TCP, picks a free vhci port from
 * the status file, and hands the connected socket to the kernel by writing an attach line to
 * sysfs. Each successful attachment is kept in attached_ with its socket, which stays open until
 * detach, the destructor, or until forgetReleased sees that the kernel freed the port. Status and
 * detach both call forgetReleased first.
 */
#include "service/host/usb_attach.h"

#include "service/host/protocol/velnorserv_protocol.h"
#include "shared/usbip/usbip_codec.h"
#include "shared/usbip/vhci_text.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace usbcmd {

namespace {

const QRegularExpression& decimal() {
    // Plain decimal without sign or leading zeros, at most five digits: "0" and "65535" match,
    // while "007", "+1" and "123456" do not.
    static const QRegularExpression re(QStringLiteral("^(0|[1-9][0-9]{0,4})\\z"));
    return re;
}

// Waits until fd is ready for `events` or the deadline has passed.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd p{fd, events, 0};
    int rc = 0;
    do {
        // Each retry after EINTR polls with the time still left, not the full limit; an expired
        // deadline gives a zero-timeout poll.
        rc = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
    } while (rc < 0 && errno == EINTR);
    // Success only when poll reports the descriptor; a timeout (0) and an error (-1) both count as
    // failure.
    return rc == 1;
}

// Receives exactly n bytes (never more: what follows belongs to the kernel).
bool recvExact(int fd, QByteArray& out, int n, const QDeadlineTimer& deadline) {
    int have = 0;
    QByteArray buf(n, '\0');
    // Bytes go into a preallocated buffer and are appended to out only once all n have arrived. A
    // closed connection (recv 0) or an error fails and leaves out unchanged.
    while (have < n) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(fd, buf.data() + have, static_cast<size_t>(n - have), 0);
        if (got <= 0)
            return false;
        have += static_cast<int>(got);
    }
    out += buf;
    return true;
}

bool sendAll(int fd, const QByteArray& data, const QDeadlineTimer& deadline) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a peer that closed the connection into an error return instead of
        // SIGPIPE.
        const ssize_t n =
            ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

bool IsHostAddress(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        "^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\z"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    int parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        parts[i] = m.captured(i + 1).toInt();
        if (parts[i] > 255)
            return false;
    }
    if (parts[0] == 0 || parts[0] >= 224)
        return false; // "this network", multicast, reserved and broadcast
    return true;
}

std::optional<std::uint16_t> ParsePort(const QString& text) {
    if (!decimal().match(text).hasMatch())
        return std::nullopt;
    // The regex limits the text to five digits, so toInt cannot overflow; 0 and 65536 to 99999
    // fall out here.
    const int v = text.toInt();
    if (v < 1 || v > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::optional<TAttachRequest> ParseAttachCommand(const QString& line, QString& why) {
    // Split on single blanks with empty parts kept, so a doubled or trailing blank adds a word and
    // the line is refused as syntax.
    const QStringList w = line.split(QLatin1Char(' '));
    if (w.size() != 4 || w[0] != QLatin1String("usb_attach")) {
        why = QStringLiteral("syntax");
        return std::nullopt;
    }
    TAttachRequest r;
    // Checks run in order and the first failure names the reason; a bad address stops before the
    // port is looked at.
    if (!IsHostAddress(w[1])) {
        why = QStringLiteral("address");
        return std::nullopt;
    }
    const auto port = ParsePort(w[2]);
    if (!port) {
        why = QStringLiteral("port");
        return std::nullopt;
    }
    if (!usbip::IsValidBusId(w[3])) {
        why = QStringLiteral("busid");
        return std::nullopt;
    }
    r.address = w[1];
    r.port = *port;
    r.busId = w[3];
    return r;
}

std::optional<int> ParseDetachCommand(const QString& line, QString& why) {
    const QStringList w = line.split(QLatin1Char(' '));
    // The port may be 0 up to usbip::kMaxVhciPort, written with the same decimal rule as network
    // ports.
    if (w.size() != 2 || w[0] != QLatin1String("usb_detach") || !decimal().match(w[1]).hasMatch() ||
        w[1].toInt() > usbip::kMaxVhciPort) {
        why = QStringLiteral("syntax");
        return std::nullopt;
    }
    return w[1].toInt();
}

TUsbAttach::TUsbAttach(LogFn log, QString vhciRoot, int timeoutMs)
    : log_(std::move(log)), root_(std::move(vhciRoot)), timeoutMs_(timeoutMs) {}

TUsbAttach::~TUsbAttach() {
    // Only the retained sockets are closed; no detach line is written.
    for (const TAttachment& a : attached_)
        ::close(a.fd);
}

void TUsbAttach::log(const QString& text) const {
    if (log_)
        log_(text);
}

bool TUsbAttach::Available() const {
    return QFile::exists(root_ + QStringLiteral("/attach")) &&
           QFile::exists(root_ + QStringLiteral("/detach")) &&
           QFile::exists(root_ + QStringLiteral("/status"));
}

QString TUsbAttach::Command(const QString& line) {
    QString why;
    // Exact-match commands come first. Attach and detach are recognised by prefix, so "usb_attachx
    // ..." reaches ParseAttachCommand and is refused there as syntax.
    if (line == QLatin1String("usb_check"))
        return Available() ? QStringLiteral("OK") : QStringLiteral("FAIL");
    if (line == QLatin1String("usb_status"))
        return status();
    if (line.startsWith(QLatin1String("usb_attach"))) {
        const auto req = ParseAttachCommand(line, why);
        if (!req) {
            log(QStringLiteral("[UsbAttach], rejected: ") + why);
            return QStringLiteral("FAIL,") + why;
        }
        return attach(*req);
    }
    if (line.startsWith(QLatin1String("usb_detach"))) {
        const auto port = ParseDetachCommand(line, why);
        if (!port) {
            log(QStringLiteral("[UsbDetach], rejected: ") + why);
            return QStringLiteral("FAIL,") + why;
        }
        return detach(*port);
    }
    return QStringLiteral("FAIL,syntax");
}

QString TUsbAttach::readStatus() const {
    QFile f(root_ + QStringLiteral("/status"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 256 KiB; an unopenable file gives an empty text.
    return QString::fromLatin1(f.read(256 * 1024));
}

bool TUsbAttach::writeSysfs(const char* name, const QString& text, QString& why) const {
    const QByteArray path = (root_ + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit();
    // O_NOFOLLOW refuses a symlink as the last path component. The line goes out in one write
    // call, and anything short of the full length counts as refused.
    const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = QStringLiteral("vhci");
        return false;
    }
    const QByteArray bytes = text.toLatin1();
    const ssize_t n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
    if (n != bytes.size()) {
        why = QStringLiteral("vhci refused");
        return false;
    }
    return true;
}

int TUsbAttach::import(const TAttachRequest& req, std::uint32_t& devId, std::uint32_t& speed,
                       QString& why) const {
    // One time limit for connecting, asking and the reply: the client waits
    // for the answer only so long.
    const QDeadlineTimer deadline(timeoutMs_);
    // Non-blocking so that connect, send and recv can all be bounded by the deadline through poll.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = QStringLiteral("socket");
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(req.port);
    ::inet_pton(AF_INET, req.address.toLatin1().constData(), &sa.sin_addr);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    int soError = 0;
    socklen_t len = sizeof soError;
    // A non-blocking connect normally returns EINPROGRESS. It counts as connected only if the
    // socket becomes writable in time and SO_ERROR is 0.
    if (rc < 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline) &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
        rc = 0;
    if (rc < 0) {
        ::close(fd);
        why = QStringLiteral("unreachable");
        return -1;
    }
    QByteArray reply;
    // Exactly the header is read first, and more bytes only if the parser asks for the device
    // part. Nothing beyond the reply is consumed from the socket the kernel takes over.
    if (!sendAll(fd, usbip::ImportRequest(req.busId), deadline) ||
        !recvExact(fd, reply, usbip::kHeaderSize, deadline)) {
        ::close(fd);
        why = QStringLiteral("no reply");
        return -1;
    }
    usbip::TImportReply r = usbip::ParseImportReply(reply);
    if (r.state == usbip::TParseState::NeedMore) {
        if (recvExact(fd, reply, usbip::kDeviceSize, deadline))
            r = usbip::ParseImportReply(reply);
    }
    if (r.state != usbip::TParseState::Complete) {
        ::close(fd);
        // Error means the parser rejected the bytes; a leftover NeedMore means the device part did
        // not arrive in time.
        why = r.state == usbip::TParseState::Error ? QStringLiteral("bad reply") : QStringLiteral("no reply");
        log(QStringLiteral("[UsbAttach], import reply from %1:%2 unusable: %3")
                .arg(req.address)
                .arg(req.port)
                .arg(r.error.isEmpty() ? QStringLiteral("truncated") : r.error));
        return -1;
    }
    if (r.status != usbip::kStatusOk) {
        ::close(fd);
        why = r.status == usbip::kStatusDeviceBusy ? QStringLiteral("busy") : QStringLiteral("refused");
        return -1;
    }
    // The reply must describe the requested bus ID; a different one is refused as a bad reply.
    if (r.device.busId != req.busId) {
        ::close(fd);
        why = QStringLiteral("bad reply");
        return -1;
    }
    // The kernel takes the socket in blocking mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    devId = r.device.DevId();
    speed = r.device.speed;
    return fd;
}

QString TUsbAttach::attach(const TAttachRequest& req) {
    const QString what = QStringLiteral("%1:%2 %3").arg(req.address).arg(req.port).arg(req.busId);
    log(QStringLiteral("[UsbAttach], ") + what);
    if (!Available()) {
        log(QStringLiteral("[UsbAttach], vhci_hcd not available at ") + root_);
        return QStringLiteral("FAIL,vhci");
    }
    // A repeat of the same address, port and bus ID that is still listed is refused before any
    // network traffic.
    for (const TAttachment& a : attached_)
        if (a.source.address == req.address && a.source.port == req.port && a.source.busId == req.busId)
            return QStringLiteral("FAIL,attached");
    QString why;
    std::uint32_t devId = 0;
    std::uint32_t speed = 0;
    const int fd = import(req, devId, speed, why);
    if (fd < 0) {
        log(QStringLiteral("[UsbAttach], import FAILED: ") + why);
        return QStringLiteral("FAIL,") + why;
    }
    // A port this service attached counts as taken even before the kernel's
    // status shows it.
    std::vector<usbip::TVhciPort> ports = usbip::ParseVhciStatus(readStatus());
    // Example: if this service attached port 3 but the status still shows it free, port 3 is
    // marked used so FreeVhciPort does not pick it again.
    for (usbip::TVhciPort& p : ports)
        for (const TAttachment& a : attached_)
            if (a.vhciPort == p.port)
                p.status = usbip::kVhciPortUsed;
    // Which port fits depends on the device speed taken from the import reply.
    const int vport = usbip::FreeVhciPort(ports, speed);
    if (vport < 0) {
        ::close(fd);
        log(QStringLiteral("[UsbAttach], no free vhci port"));
        return QStringLiteral("FAIL,noport");
    }
    const QString line = usbip::VhciAttachLine(vport, fd, devId, speed);
    // On any failure after the import, the socket is closed here, since the kernel has not taken
    // it.
    if (!writeSysfs("attach", line, why)) {
        ::close(fd);
        log(QStringLiteral("[UsbAttach], attach FAILED: ") + why);
        return QStringLiteral("FAIL,") + why;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    log(QStringLiteral("[UsbAttach], attach \"%1\", socket from local port %2")
            .arg(line)
            .arg(ntohs(local.sin_port)));
    // The kernel shows the port taken as soon as the attach line is written.
    const std::vector<usbip::TVhciPort> after = usbip::ParseVhciStatus(readStatus());
    const usbip::TVhciPort* taken = usbip::FindVhciPort(after, vport);
    // seenInUse starts true only when the status read right after the attach already shows the
    // port taken; otherwise forgetReleased waits for a later status that shows it in use.
    attached_.push_back({vport, req, fd, taken && taken->status != usbip::kVhciPortFree});
    return QStringLiteral("OK,%1").arg(vport);
}

QString TUsbAttach::detach(int vhciPort) {
    // Stale entries are pruned first, so a port the kernel already freed gives FAIL,unknown rather
    // than a detach write.
    forgetReleased();
    auto it = attached_.begin();
    while (it != attached_.end() && it->vhciPort != vhciPort)
        ++it;
    if (it == attached_.end()) {
        log(QStringLiteral("[UsbDetach], port %1 was not attached by this service").arg(vhciPort));
        return QStringLiteral("FAIL,unknown");
    }
    QString why;
    const bool ok = writeSysfs("detach", usbip::VhciDetachLine(vhciPort), why);
    log(QStringLiteral("[UsbDetach], port %1 %2").arg(vhciPort).arg(ok ? QStringLiteral("detached") : why));
    // When the detach write fails, the entry and its socket are kept, so the detach can be tried
    // again.
    if (!ok)
        return QStringLiteral("FAIL,") + why;
    ::close(it->fd);
    attached_.erase(it);
    return QStringLiteral("OK");
}

// Example: port 2 was shown in use at attach time (seenInUse true) and is now listed free, so the
// entry is logged, its socket closed, and the entry removed. A port never seen in use, or absent
// from the status, is kept.
void TUsbAttach::forgetReleased() {
    if (attached_.empty())
        return;
    const QString text = readStatus();
    // An unreadable status, or one without the port, tells nothing about it.
    const std::vector<usbip::TVhciPort> ports = usbip::ParseVhciStatus(text);
    for (auto it = attached_.begin(); it != attached_.end();) {
        const usbip::TVhciPort* p = usbip::FindVhciPort(ports, it->vhciPort);
        if (p && p->status != usbip::kVhciPortFree)
            it->seenInUse = true;
        // Only a port the status has shown in use can have been let go: until
        // then a free line says nothing about this attachment.
        if (!p || p->status != usbip::kVhciPortFree || !it->seenInUse) {
            ++it;
            continue;
        }
        log(QStringLiteral("[UsbStatus], port %1 (%2:%3 %4) released by the kernel, attachment forgotten")
                .arg(it->vhciPort)
                .arg(it->source.address)
                .arg(it->source.port)
                .arg(it->source.busId));
        ::close(it->fd);
        it = attached_.erase(it);
    }
}

QString TUsbAttach::status() {
    // Pruning first keeps ports the kernel released out of the reply.
    forgetReleased();
    std::vector<velnorproto::TUsbAttachment> list;
    list.reserve(attached_.size());
    for (const TAttachment& a : attached_)
        list.push_back({a.vhciPort, a.source.address, a.source.port, a.source.busId});
    return velnorproto::UsbStatusReply(list);
}

} // namespace usbcmd
