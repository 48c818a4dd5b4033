/*
 * Captures frames on one adapter through the dynamically loaded pcap library and sends frames
 * through the same handle. The constructor loads the adapter list. StartMonitor copies the public
 * settings into decode_, opens and configures the handle, reads the adapter's own MAC and creates
 * an eventfd, then starts captureLoop. captureLoop polls the capture fd and the eventfd and
 * dispatches frames through onFrame to handleFrame, which uses DecodeFrame, updates the totals and
 * raises events. StopMonitor signals the eventfd, joins the thread and closes the handle.
 * handleMutex_ is taken exclusively to open and close the handle and shared to inject.
 */
#include "service/bridge/monitor_pcap.h"

#include "service/bridge/adapter_info.h"
#include "service/bridge/pcap_library.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace bridge {

namespace {

// Used for every not-loaded case, so the version texts and LastError show the same wording.
QString loadFailureText() {
    return QStringLiteral("Cannot load libpcap.so.0.8");
}

// Dotted IPv4 text to network order; empty or invalid text gives 0.
std::uint32_t parseIPv4(const QString& text) {
    const QByteArray t = text.trimmed().toLatin1();
    in_addr a{};
    if (t.isEmpty() || ::inet_pton(AF_INET, t.constData(), &a) != 1)
        return 0;
    return a.s_addr;
}

// A null pointer (e.g. an address with no netmask or broadcast) or a non-IPv4 family gives the
// same filler text that pads the address table.
QString dotted(const sockaddr* sa) {
    if (!sa || sa->sa_family != AF_INET)
        return QStringLiteral("0.0.0.0");
    char buf[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

} // namespace

TMonitorPcap::TMonitorPcap() : lib_(PcapLibrary::Get()) {
    // Without the library the adapter list stays empty, so a later StartMonitor refuses with "No
    // Adaptors Found to Monitor".
    if (!lib_.Loaded()) {
        driverVersion_ = loadFailureText();
        packetVersion_ = loadFailureText();
        return;
    }
    driverVersion_ = QStringLiteral("Version not available");
    packetVersion_ = lib_.VersionText();
    GetAdapters();
    if (!adapterNames_.isEmpty())
        MonAdapter = adapterNames_.first();
}

// Stops the capture thread before the members it uses are destroyed; StopMonitor also works when
// nothing is running.
TMonitorPcap::~TMonitorPcap() {
    StopMonitor();
}

// lastError_ is written from the capture thread and read from others, hence the mutex.
QString TMonitorPcap::LastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void TMonitorPcap::setLastError(const QString& text) {
    std::lock_guard lock(errorMutex_);
    lastError_ = text;
}

// The lists are cleared first, so a failure leaves them empty rather than stale; the three lists
// stay index-aligned.
bool TMonitorPcap::GetAdapters() {
    adapterNames_.clear();
    adapterDescs_.clear();
    adapterIsTap_.clear();
    if (!lib_.Loaded()) {
        setLastError(loadFailureText());
        return false;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devs = nullptr;
    if (lib_.findalldevs(&devs, errbuf) != 0) {
        setLastError(QString::fromLocal8Bit(errbuf));
        return false;
    }
    const QHash<QString, TAdapterFacts> facts = ReadAdapterFacts();
    for (const pcap_if_t* d = devs; d; d = d->next) {
        const QString name = QString::fromLocal8Bit(d->name);
        if (!IsNetworkInterface(name)) // pseudo devices: "any", nflog, D-Bus, ...
            continue;
        // An interface with no entry in the facts gets its own name as description and counts as
        // not TAP.
        const TAdapterFacts f = facts.value(name, TAdapterFacts{name, false});
        adapterNames_.append(name);
        adapterDescs_.append(f.Description.isEmpty() ? name : f.Description);
        adapterIsTap_.append(f.IsTap);
    }
    lib_.freealldevs(devs);
    return true;
}

// Runs a fresh device enumeration rather than using the cached lists, matching the device by its
// local 8-bit name.
int TMonitorPcap::GetIPAddresses(const QString& AdapterName, QStringList& IPList, QStringList& MaskList,
                                 QStringList& BcastList) {
    constexpr int kTableSize = 10;
    IPList.clear();
    MaskList.clear();
    BcastList.clear();
    if (!lib_.Loaded()) {
        setLastError(loadFailureText());
        return 0;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devs = nullptr;
    if (lib_.findalldevs(&devs, errbuf) != 0) {
        setLastError(QString::fromLocal8Bit(errbuf));
        return 0;
    }
    bool found = false;
    const QByteArray wanted = AdapterName.toLocal8Bit();
    for (const pcap_if_t* d = devs; d && !found; d = d->next) {
        if (wanted != d->name)
            continue;
        found = true;
        // Only IPv4 entries are taken, at most ten; an adapter with twelve IPv4 addresses yields a
        // count of 10.
        for (const pcap_addr_t* a = d->addresses; a && IPList.size() < kTableSize; a = a->next) {
            if (!a->addr || a->addr->sa_family != AF_INET)
                continue;
            IPList.append(dotted(a->addr));
            MaskList.append(dotted(a->netmask));
            BcastList.append(dotted(a->broadaddr));
        }
    }
    lib_.freealldevs(devs);
    // The count is taken before padding, so the return value gives only the real entries.
    const int count = static_cast<int>(IPList.size());
    if (!found)
        setLastError(QStringLiteral("Cannot find adapter \"%1\"").arg(AdapterName));
    else if (count == 0)
        setLastError(QStringLiteral("No IPv4 address on adapter \"%1\"").arg(AdapterName));
    while (IPList.size() < kTableSize) {
        IPList.append(QStringLiteral("0.0.0.0"));
        MaskList.append(QStringLiteral("0.0.0.0"));
        BcastList.append(QStringLiteral("0.0.0.0"));
    }
    return count;
}

// Keeps ignoreList_ sorted and free of duplicates so DecodeFrame can binary_search it; unparsable
// text is dropped without an error.
void TMonitorPcap::SetIgnoreIP(const QString& IPAddr) {
    const QByteArray t = IPAddr.trimmed().toLatin1();
    in_addr a{};
    if (t.isEmpty() || ::inet_pton(AF_INET, t.constData(), &a) != 1)
        return;
    // lower_bound gives the insertion point that keeps the order; an equal value found there means
    // the address is already listed.
    const auto it = std::lower_bound(ignoreList_.begin(), ignoreList_.end(), a.s_addr);
    if (it == ignoreList_.end() || *it != a.s_addr)
        ignoreList_.insert(it, a.s_addr);
}

void TMonitorPcap::ClearIgnoreIP() {
    ignoreList_.clear();
}

// Creates the handle, sets its options, activates it, then installs the filter; each failure after
// creation closes the handle through fail, so no half-open handle is kept.
bool TMonitorPcap::openHandle() {
    if (!lib_.Loaded()) {
        setLastError(loadFailureText());
        return false;
    }
    const QByteArray name = MonAdapter.toLocal8Bit();
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap* h = lib_.create(name.constData(), errbuf);
    if (!h) {
        setLastError(QStringLiteral("Cannot allocate pcap object"));
        return false;
    }
    auto fail = [&](const QString& text) {
        setLastError(text);
        lib_.close(h);
        return false;
    };
    // With IgnoreData only 68 bytes per frame are copied, enough for the headers DecodeFrame
    // reads.
    lib_.set_snaplen(h, IgnoreData ? kSnapLenNoData : kSnapLen);
    lib_.set_promisc(h, Promiscuous ? 1 : 0);
    lib_.set_timeout(h, 100);
    // Immediate mode hands frames over as they arrive instead of holding them for the 100 ms
    // timeout.
    lib_.set_immediate_mode(h, 1);
    if (lib_.set_buffer_size(h, kBufferSize) != 0)
        return fail(QStringLiteral("Not enough memory to allocate Driver buffer"));
    const int rc = lib_.activate(h);
    // The missing promiscuous permission is reported with its own text rather than the generic
    // open error.
    if (rc == PCAP_ERROR_PROMISC_PERM_DENIED)
        return fail(QStringLiteral("Cannot set Device Filter to Promiscuous mode"));
    if (rc < 0)
        return fail(QStringLiteral("Cannot Open Adapter \"%1\": %2")
                        .arg(MonAdapter, QString::fromLocal8Bit(lib_.geterr(h))));
    // Only Ethernet link type is accepted, because DecodeFrame reads a 14-byte Ethernet header.
    if (lib_.datalink(h) != DLT_EN10MB)
        return fail(QStringLiteral("Cannot determine network type and speed"));
    // Both directions are captured, so frames the adapter sends are seen and counted as sent via
    // SendFlag.
    lib_.setdirection(h, PCAP_D_INOUT);
    // Non-blocking, so dispatch returns at once when nothing is waiting and the loop goes back to
    // poll, where the wake fd can be seen.
    if (lib_.setnonblock(h, 1, errbuf) != 0)
        return fail(
            QStringLiteral("Cannot Open Adapter \"%1\": %2").arg(MonAdapter, QString::fromLocal8Bit(errbuf)));
    if (!Filter.isEmpty()) {
        bpf_program prog{};
        const QByteArray expr = Filter.toLatin1();
        if (lib_.compile(h, &prog, expr.constData(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return fail(QStringLiteral("Cannot compile capture filter: %1")
                            .arg(QString::fromLocal8Bit(lib_.geterr(h))));
        const int set = lib_.setfilter(h, &prog);
        // The compiled program is freed whether or not setfilter succeeded.
        lib_.freecode(&prog);
        if (set != 0)
            return fail(
                QStringLiteral("Cannot set capture filter: %1").arg(QString::fromLocal8Bit(lib_.geterr(h))));
    }
    // captureLoop polls this fd, so a handle without one is useless here.
    if (lib_.get_selectable_fd(h) < 0)
        return fail(QStringLiteral("Cannot Open Adapter \"%1\"").arg(MonAdapter));
    // The handle is published under the exclusive lock, so SendData never sees it half set.
    std::unique_lock lock(handleMutex_);
    handle_ = h;
    return true;
}

void TMonitorPcap::StartMonitor() {
    if (adapterNames_.isEmpty() || MonAdapter.isEmpty()) {
        setLastError(QStringLiteral("No Adaptors Found to Monitor"));
        return;
    }
    {
        std::shared_lock lock(handleMutex_);
        // Refuses when anything from an earlier run (flag, handle or thread) is still present.
        if (Connected() || handle_ || thread_.joinable()) {
            setLastError(QStringLiteral("PCap Driver Already Running"));
            return;
        }
    }
    // The decode settings are rebuilt from the public fields on each start; changing those fields
    // during a run has no effect until the next start.
    decode_ = TDecodeSettings{};
    decode_.IgnoreData = IgnoreData;
    decode_.IgnoreLAN = IgnoreLAN;
    decode_.IgnoreNonIP = IgnoreNonIP;
    // An invalid or empty Addr/AddrMask becomes 0, which affects the IgnoreLAN test in
    // DecodeFrame.
    decode_.Addr = parseIPv4(Addr);
    decode_.AddrMask = parseIPv4(AddrMask);
    decode_.IgnoreList = &ignoreList_;
    totRecvBytes_ = 0;
    totSendBytes_ = 0;
    totRecvPackets_ = 0;
    totSendPackets_ = 0;

    if (!openHandle())
        return;
    // Undoes openHandle for the failures that come after it.
    auto closeHandle = [this] {
        std::unique_lock lock(handleMutex_);
        lib_.close(handle_);
        handle_ = nullptr;
    };
    // OwnMac is what DecodeFrame compares the source MAC with to set SendFlag.
    if (!AdapterMac(MonAdapter, decode_.OwnMac)) {
        setLastError(QStringLiteral("Failed to get adaptor MAC"));
        closeHandle();
        return;
    }
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        setLastError(QStringLiteral("Cannot create capture thread"));
        closeHandle();
        return;
    }
    // Set before the thread starts so Connected is already true when the first event can fire;
    // reset if the thread cannot be created.
    connected_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { captureLoop(); });
    } catch (...) {
        connected_.store(false);
        setLastError(QStringLiteral("Cannot create capture thread"));
        ::close(wakeFd_);
        wakeFd_ = -1;
        closeHandle();
    }
}

// Order matters: clear the flag, wake and join the thread, then close the eventfd and the handle;
// closing the handle earlier would pull it from under dispatch.
void TMonitorPcap::StopMonitor() {
    connected_.store(false, std::memory_order_release);
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
    // The exclusive lock waits for any SendData or SendBatch in progress before the handle is
    // closed.
    std::unique_lock lock(handleMutex_);
    if (handle_) {
        lib_.close(handle_);
        handle_ = nullptr;
    }
}

void TMonitorPcap::captureLoop() {
    pcap* h = handle_; // stays open until this thread has ended
    pollfd fds[2] = {{lib_.get_selectable_fd(h), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        // The 100 ms timeout only bounds each wait; a timeout leaves both revents zero and
        // dispatch then finds nothing.
        const int r = ::poll(fds, 2, 100);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            setLastError(QStringLiteral("Read Error: poll failed"));
            break;
        }
        // The wake signal wins over pending frames, so a stop is not delayed by traffic.
        if (fds[1].revents)
            break;
        // A count of -1 handles every frame already buffered; this is passed as user data so the
        // static onFrame can reach the object.
        const int n = lib_.dispatch(h, -1, &TMonitorPcap::onFrame, reinterpret_cast<unsigned char*>(this));
        if (n < 0) {
            // That receive ends (the interface went down, ...); capturing goes on
            // when it comes back. A short pause keeps a lasting fault from spinning.
            setLastError(QStringLiteral("Read Error: %1").arg(QString::fromLocal8Bit(lib_.geterr(h))));
            // Waits out the pause on the wake fd only, so a stop during the pause still ends the
            // loop at once.
            pollfd wake{wakeFd_, POLLIN, 0};
            if (::poll(&wake, 1, 100) > 0)
                break;
            continue;
        }
        // n counts frames dispatched, including those DecodeFrame skips, so OnBurstEnd can follow
        // a burst that raised no event.
        if (n > 0 && OnBurstEnd)
            OnBurstEnd();
    }
    // Cleared when the loop ends by itself (e.g. poll failure), so Connected reports false without
    // StopMonitor.
    connected_.store(false, std::memory_order_release);
}

void TMonitorPcap::onFrame(unsigned char* user, const ::pcap_pkthdr* h, const unsigned char* bytes) {
    reinterpret_cast<TMonitorPcap*>(user)->handleFrame(h, bytes);
}

void TMonitorPcap::handleFrame(const ::pcap_pkthdr* h, const unsigned char* bytes) {
    // info_ is reused for every frame; DecodeFrame resets it before filling it.
    const TFrameVerdict verdict = DecodeFrame(bytes, h->caplen, h->len, decode_, info_);
    // Skip is neither counted nor reported, Count is counted only, and Event is counted and
    // reported.
    if (verdict == TFrameVerdict::Skip)
        return;
    if (info_.SendFlag) {
        // Totals use the wire length, so a 1514-byte frame captured at 68 bytes still adds 1514.
        totSendBytes_.fetch_add(static_cast<std::uint64_t>(info_.PacketLen), std::memory_order_relaxed);
        totSendPackets_.fetch_add(1, std::memory_order_relaxed);
    } else {
        totRecvBytes_.fetch_add(static_cast<std::uint64_t>(info_.PacketLen), std::memory_order_relaxed);
        totRecvPackets_.fetch_add(1, std::memory_order_relaxed);
    }
    if (verdict != TFrameVerdict::Event || !OnPacketEvent)
        return;
    info_.PacketDT = std::chrono::system_clock::time_point(std::chrono::seconds(h->ts.tv_sec) +
                                                           std::chrono::microseconds(h->ts.tv_usec));
    OnPacketEvent(info_);
}

// Checks run library, then handle, then arguments, so a null frame with no open capture returns 0,
// not -1.
int TMonitorPcap::SendData(const std::uint8_t* PackPtr, int _len) {
    if (!lib_.Loaded())
        return -2;
    std::shared_lock lock(handleMutex_);
    if (!handle_)
        return 0;
    if (!PackPtr || _len <= 0)
        return -1;
    // A partial inject counts as a failure.
    return lib_.inject(handle_, PackPtr, static_cast<size_t>(_len)) == _len ? 1 : -1;
}

int TMonitorPcap::SendBatch(const ::iovec* frames, int count) {
    // Frames go out in chunks of at most 64 messages, the size of the stack array.
    constexpr int kMax = 64;
    if (!lib_.Loaded() || !frames || count <= 0)
        return 0;
    std::shared_lock lock(handleMutex_);
    if (!handle_)
        return 0;
    const int fd = lib_.get_selectable_fd(handle_);
    mmsghdr msgs[kMax];
    int done = 0, sent = 0;
    while (done < count) {
        const int n = std::min(kMax, count - done);
        for (int i = 0; i < n; ++i) {
            // Zeroed so no address or control data is passed; each message carries exactly one
            // frame from the caller's iovec array.
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = const_cast<iovec*>(&frames[done + i]);
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int r = ::sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);
        if (r > 0) {
            done += r;
            sent += r;
        } else if (r == 0 || errno != EINTR) {
            ++done; // a refused frame is dropped; the rest still goes
        }
    }
    return sent;
}

} // namespace bridge
