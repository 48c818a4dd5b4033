/*
 * Lists and attaches USB/IP devices for the USB library. An enumeration checks that the server is
 * a dotted IPv4 address, then lists each candidate port's USB/IP server. It does this with
 * non-blocking sockets on a worker thread while the caller keeps processing events through
 * WaitUntil. The devices found are stored as entries under a fresh handle in enums_. State
 * queries, attach and detach go through the local service's command channel; each status query
 * re-parses the service's reply, so an entry's vhciPort follows what the service last reported.
 * Start and stop then fire the change callback.
 */
#include "client/usb/usbip_library.h"

#include "client/config/U_wait.h"
#include "service/host/protocol/velnorserv_protocol.h"
#include "shared/unique_fd.h"
#include "shared/usbip/usbip_codec.h"

#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

bool isDottedIPv4(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}\\z"));
    in_addr a{};
    return re.match(text).hasMatch() && ::inet_pton(AF_INET, text.toLatin1().constData(), &a) == 1;
}

// True only when the descriptor became ready within timeoutMs. A timeout or any poll error other
// than an interrupting signal gives false; an interrupted poll is simply restarted with the full
// timeout.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc = 0;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

// How often a wait for the listing worker looks again; the worker's own time
// limits decide how long the listing takes.
constexpr int kListingWaitStepMs = 1000;

} // namespace

TUsbIpLibrary::TUsbIpLibrary(IUsbServiceChannel& service, int timeoutMs)
    : service_(service), timeoutMs_(timeoutMs) {}

// Only the exact reply "OK" counts; an empty reply (the service did not answer) reports the
// service as not running.
bool TUsbIpLibrary::CheckUsbService() {
    return service_.UsbServiceCommand(QString::fromLatin1(velnorproto::kUsbCheck)) == QLatin1String("OK");
}

void TUsbIpLibrary::SetCallBackOnChangeDevList(TCallback callback) {
    const std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = std::move(callback);
}

// The callback runs with callbackMutex_ held, so it must not call SetCallBackOnChangeDevList
// itself, since std::mutex is not recursive.
void TUsbIpLibrary::changed() {
    const std::lock_guard<std::mutex> lock(callbackMutex_);
    if (callback_)
        callback_();
}

// Replaces the previous list. An entry must be one to five digits with a value from 1 to 65535, so
// "0", "70000" and " 3240" are dropped; duplicates are removed later, when an enumeration builds
// its port list.
void TUsbIpLibrary::SetSearchPorts(const QStringList& ports) {
    searchPorts_.clear();
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}\\z"));
    for (const QString& p : ports) {
        const int v = p.toInt();
        if (digits.match(p).hasMatch() && v >= 1 && v <= 65535)
            searchPorts_.push_back(static_cast<std::uint16_t>(v));
    }
}

bool TUsbIpLibrary::ListServer(const QString& address, std::uint16_t port, std::vector<TRemoteDevice>& out,
                               QString& error) const {
    // Non-blocking, so that connect, send and each read are bounded by timeoutMs_ through waitFor;
    // TUniqueFd closes the socket on every return path.
    const TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        error = QStringLiteral("no socket");
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
    // A non-blocking connect normally fails with EINPROGRESS. It counts as connected only if the
    // socket becomes writable in time and SO_ERROR is 0; a refused connection leaves a non-zero
    // SO_ERROR and ends as "not reachable".
    int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    int soError = 0;
    socklen_t len = sizeof soError;
    if (rc < 0 && errno == EINPROGRESS && waitFor(fd.get(), POLLOUT, timeoutMs_) &&
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
        rc = 0;
    if (rc < 0) {
        error = QStringLiteral("not reachable");
        return false;
    }
    const QByteArray request = usbip::DevlistRequest();
    if (!waitFor(fd.get(), POLLOUT, timeoutMs_) ||
        ::send(fd.get(), request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) !=
            request.size()) {
        error = QStringLiteral("request not sent");
        return false;
    }
    QByteArray data;
    usbip::TDevlistReply reply;
    char buf[4096];
    // Read until the reply is complete or can never be; never beyond the
    // largest valid reply.
    while (true) {
        // The whole buffer is parsed again on every pass; NeedMore means the bytes so far are a
        // valid but incomplete reply.
        reply = usbip::ParseDevlistReply(data);
        if (reply.state != usbip::TParseState::NeedMore)
            break;
        if (!waitFor(fd.get(), POLLIN, timeoutMs_)) {
            error = QStringLiteral("no complete reply in time");
            return false;
        }
        // Caps each read so data never grows past kMaxDevlistReplySize. Once the cap is reached
        // and the parser still wants more, room is 0, recv returns 0, and the reply is reported as
        // truncated.
        const qsizetype room = usbip::kMaxDevlistReplySize - data.size();
        const ssize_t n =
            ::recv(fd.get(), buf, static_cast<size_t>(std::min<qsizetype>(room, sizeof buf)), 0);
        if (n <= 0) {
            error = QStringLiteral("reply truncated");
            return false;
        }
        data.append(buf, static_cast<qsizetype>(n));
    }
    if (reply.state == usbip::TParseState::Error) {
        error = reply.error;
        return false;
    }
    // Appends rather than replaces, so devices from several ports accumulate in one vector, each
    // tagged with the port that exported it.
    for (const usbip::TExportedDevice& d : reply.devices)
        out.push_back({address, port, d.busId, usbip::DeviceDisplayName(d)});
    return true;
}

bool TUsbIpLibrary::listAll(const QString& server, const std::vector<std::uint16_t>& ports,
                            std::vector<TRemoteDevice>& out) {
    // Events run while the caller waits: a listing asked for meanwhile is
    // refused, not nested.
    if (listing_)
        return false;
    listing_ = true;
    struct TResult {
        std::atomic<bool> done{false};
        bool answered = false;
        std::vector<TRemoteDevice> devices;
    };
    const auto result = std::make_shared<TResult>();
    // The lambda copies server and ports and shares only result through the shared_ptr. answered
    // becomes true if any port gave a valid list, even an empty one.
    std::thread worker([this, result, server, ports] {
        for (std::uint16_t p : ports) {
            QString error;
            if (ListServer(server, p, result->devices, error))
                result->answered = true;
        }
        result->done.store(true, std::memory_order_release);
    });
    const auto done = [&result] { return result->done.load(std::memory_order_acquire); };
    // Each WaitUntil call processes events for at most one step. Once done is set the worker has
    // nothing left to do, so the join that follows returns promptly.
    while (!WaitUntil(done, kListingWaitStepMs)) {
    }
    worker.join();
    // listing_ is cleared only after the join, so no second worker can start while one still runs.
    listing_ = false;
    out = std::move(result->devices);
    return result->answered;
}

bool TUsbIpLibrary::ClientEnumAvailRemoteDevOnServer(const QString& server, THandle& handle) {
    if (!isDottedIPv4(server))
        return false;
    // The default port comes first and each search port is added once; for example, search ports
    // 3240, 3241 and 3241 give the list 3240, 3241.
    std::vector<std::uint16_t> ports{kDefaultPort};
    for (std::uint16_t p : searchPorts_)
        if (std::find(ports.begin(), ports.end(), p) == ports.end())
            ports.push_back(p);
    std::vector<TRemoteDevice> devices;
    if (!listAll(server, ports, devices))
        return false;
    std::vector<TEntry> entries;
    entries.reserve(devices.size());
    for (TRemoteDevice& d : devices)
        entries.push_back({std::move(d), false, false});
    // A device the service attached earlier is known to the local set.
    handle = nextHandle_++;
    // Handle 0 is skipped when the counter wraps, so a successful enumeration always returns a
    // non-zero handle.
    if (nextHandle_ == 0)
        nextHandle_ = 1;
    enums_[handle] = std::move(entries);
    // This sends one status command per entry, marking as known each device that the service
    // already reports attached.
    for (TEntry& e : enums_[handle])
        e.known = attachedVhciPort(e) >= 0;
    return true;
}

void TUsbIpLibrary::ClientRemoveEnumOfRemoteDev(THandle handle) {
    enums_.erase(handle);
}

TUsbIpLibrary::TEntry* TUsbIpLibrary::entry(THandle handle, int index) {
    const auto it = enums_.find(handle);
    if (it == enums_.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size())
        return nullptr;
    return &it->second[static_cast<std::size_t>(index)];
}

int TUsbIpLibrary::attachedVhciPort(TEntry& e) {
    const QString reply = service_.UsbServiceCommand(QString::fromLatin1(velnorproto::kUsbStatus));
    const std::optional<std::vector<velnorproto::TUsbAttachment>> attachments =
        velnorproto::ParseUsbStatusReply(reply);
    if (!attachments)
        return e.vhciPort;
    // The reset comes before the scan, so a device missing from a valid status reply becomes -1. A
    // match needs the same address, TCP port and bus id.
    e.vhciPort = -1;
    for (const velnorproto::TUsbAttachment& a : *attachments)
        if (a.address == e.device.address && a.port == e.device.port && a.busId == e.device.busId)
            e.vhciPort = a.vhciPort;
    return e.vhciPort;
}

bool TUsbIpLibrary::ClientGetRemoteDevName(THandle handle, int index, QString& name) {
    const TEntry* e = entry(handle, index);
    if (!e)
        return false;
    name = e->device.name;
    return true;
}

bool TUsbIpLibrary::ClientGetRemoteDevNetSettings(THandle handle, int index, QString& setting) {
    const TEntry* e = entry(handle, index);
    if (!e)
        return false;
    setting = e->device.address + QLatin1Char(':') + QString::number(e->device.port);
    return true;
}

bool TUsbIpLibrary::ClientGetStateRemoteDev(THandle handle, int index, int& state, QString& host) {
    TEntry* e = entry(handle, index);
    if (!e)
        return false;
    // An attached device reports 2 and becomes known. A device that is not attached and not known
    // yields false. Otherwise the state is 3 if the last import was refused and 0 if not.
    if (attachedVhciPort(*e) >= 0) {
        e->known = true;
        state = 2;
        host = QStringLiteral("localhost");
        return true;
    }
    if (!e->known)
        return false;
    state = e->busy ? 3 : 0;
    host = e->busy ? QStringLiteral("another host") : QString();
    return true;
}

bool TUsbIpLibrary::ClientAddRemoteDev(THandle handle, int index) {
    TEntry* e = entry(handle, index);
    if (!e)
        return false;
    e->known = true;
    return true;
}

bool TUsbIpLibrary::ClientStartRemoteDev(THandle handle, int index) {
    TEntry* e = entry(handle, index);
    if (!e)
        return false;
    const QString reply = service_.UsbServiceCommand(
        velnorproto::UsbAttachCommand(e->device.address, e->device.port, e->device.busId));
    // busy is set only by the exact reply "FAIL,busy", and any other reply clears it. A reply of
    // "OK,3" records vhci port 3.
    e->busy = reply == QLatin1String("FAIL,busy");
    const bool ok = reply.startsWith(QLatin1String("OK,"));
    if (ok) {
        e->known = true;
        e->vhciPort = reply.mid(3).toInt();
    }
    changed();
    return ok;
}

bool TUsbIpLibrary::ClientStopRemoteDev(THandle handle, int index) {
    TEntry* e = entry(handle, index);
    if (!e)
        return false;
    // Detach uses the port from the current status. When the device is not attached, it fails
    // without sending a command and without notifying.
    const int vport = attachedVhciPort(*e);
    if (vport < 0)
        return false;
    const bool ok = service_.UsbServiceCommand(velnorproto::UsbDetachCommand(vport)) == QLatin1String("OK");
    if (ok)
        e->vhciPort = -1;
    changed();
    return ok;
}

bool TUsbIpLibrary::ClientRemoveRemoteDev(THandle handle, int index) {
    TEntry* e = entry(handle, index);
    if (!e)
        return false;
    e->known = false;
    // busy is cleared as well, so adding the device again reports state 0 until another import is
    // refused.
    e->busy = false;
    return true;
}
