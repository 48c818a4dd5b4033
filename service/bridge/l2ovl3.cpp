/*
 * Bridges a TAP adapter's traffic to a UDP partner and a router. The capture thread hands each
 * frame to MonitorPacketEvent, which classifies it and queues whole frames on the tunnel socket;
 * OnBurstEnd then flushes that queue. The listener thread checks each incoming datagram, learns
 * its source MAC into the shared partner list, and collects the frame for injection; at the end of
 * each burst, InjectBurst writes the collected frames to the adapter. The main thread must call
 * Init before StartTAPAdapter, which chooses the adapter, works out its addresses and starts both
 * threads. Stop or the destructor joins both threads.
 */
#include "service/bridge/l2ovl3.h"

#include "platform/netif.h"
#include "service/bridge/adapter_info.h"
#include "service/bridge/bridge_rules.h"
#include "service/bridge/bridge_text.h"
#include "service/bridge/monitor_pcap.h"
#include "service/bridge/pcap_library.h"
#include "service/bridge/tunnel_socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <sys/uio.h>
#include <vector>

using namespace bridge;

namespace {

constexpr std::uint16_t kTunnelPort = 7801;

// Accepts only 1–65535 and stores the port in network order. For example, "7801" passes, while
// "0", "70000" and "abc" fail.
bool parsePort(const QString& text, std::uint16_t& out) {
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    out = htons(static_cast<std::uint16_t>(port));
    return true;
}

// Renders a sender as "a.b.c.d:port" with the port converted back to host order.
QString peerText(const sockaddr_in& sa) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
    return QString::fromLatin1(buf) + QLatin1Char(':') + QString::number(ntohs(sa.sin_port));
}

// Frames the bridge can forward: the four EtherTypes, UDP from the adapter's
// address to the ports of the broadcast cases, and VLAN-tagged frames whose
// tag the kernel keeps out of band. Everything else stays in the kernel.
QString kernelFilterFor(const QString& adapterIp) {
    // A narrowing filter only. The frames it lets through are still classified in user space, so
    // an empty filter changes what reaches the capture thread but not what gets forwarded.
    return QStringLiteral("ether[12:2] = 0x88cc or ether[12:2] = 0x8892 or ether[12:2] = 0x8100 or "
                          "ether[12:2] = 0x000a or (ip and udp and src host %1 and (dst port 27127 or "
                          "dst port 44818 or dst port 48899 or dst port 40000)) or vlan")
        .arg(adapterIp);
}

} // namespace

// State shared by the three threads. monLive gates the capture callback. The partner list is read
// by the capture thread and written by the listener, so both take partnersMutex. pendingInject is
// touched only by the listener thread and takes no lock.
struct TForm_L2ovL3::Impl {
    ulog::TBridgeLog dataLog;
    ulog::TBridgeLog l2Log;
    std::atomic<bool> LoggingOn{false};
    std::atomic<bool> initialized{false};
    std::atomic<bool> monLive{false};
    bool kernelFilter = true;

    std::unique_ptr<TMonitorPcap> MonitorPcap;
    TTunnelSocket udp;

    // Guards PartnerMACs, whose own class has no locking.
    mutable std::mutex partnersMutex;
    TPartnerList PartnerMACs;

    QString vPartner_IP = QStringLiteral("0.0.0.0");
    QString vPartner_Port = QStringLiteral("7801");
    QString vRouter_IP = QStringLiteral("0.0.0.0");
    int vAdapterDescIDX = 0;
    int vFilterTyp = 0;
    QString vFilterTxt;
    TBridgeAddresses addrs;
    // Written by Start before monLive is stored with release, so the capture thread sees these
    // values after its acquire load.
    std::uint32_t partnerAddr = 0; // network order
    std::uint16_t partnerPort = 0;
    std::uint32_t routerAddr = 0;

    QStringList AdapterList, AdapterIPList, AdapterMaskList, AdapterBcastList;
    // Each entry points into a received datagram. InjectBurst must run before those bytes are
    // reused.
    std::vector<::iovec> pendingInject; // UDP listener thread: this burst's frames
    mutable std::mutex logWinMutex;
    QString logWin; // last capture error

    Impl() {
        dataLog.SetEnableSwitch([this] { return LoggingOn.load(std::memory_order_relaxed); });
        l2Log.SetEnableSwitch([this] { return LoggingOn.load(std::memory_order_relaxed); });
    }

    bool logging() const { return LoggingOn.load(std::memory_order_relaxed); }

    int FindAdapter(const QString& text) const;
    void SetAdapter(int idx);
    bool SetIP_MASK();
    int Start();
    void StopThreads();
    void AddPartnerMAC(const TMacAddr& mac);

    void MonitorPacketEvent(const TPacketInfo& info);
    void IdUDPServer1UDPRead(const TTunnelSocket::TDatagram& dg);
    void InjectBurst();
    void sendBroadcast(const TPacketInfo& info, TFrameClass cls);
    void sendLayer2(const TPacketInfo& info);
};

// ---- capture thread ------------------------------------------------------

void TForm_L2ovL3::Impl::MonitorPacketEvent(const TPacketInfo& info) {
    // Returns early until Start has finished and after StopThreads has begun, so addrs and the
    // partner and router fields are never read half-set.
    if (!monLive.load(std::memory_order_acquire))
        return;
    const TFrameClass cls = ClassifyFrame(info, addrs);
    if (cls == TFrameClass::Dismiss)
        return;
    // For example, PacketLen 1514 with CapLen 96 is logged and dropped, because only 96 bytes are
    // available to send.
    if (info.CapLen < static_cast<std::uint32_t>(info.PacketLen)) {
        // Longer than the capture length: it cannot be forwarded whole.
        if (logging())
            dataLog.Add(
                QStringLiteral("Frame not forwarded, only %1 of %2 bytes captured: ")
                    .arg(info.CapLen)
                    .arg(info.PacketLen) +
                FrameLogLine(info, cls == TFrameClass::Layer2 ? TLogLineKind::Layer2 : TLogLineKind::Udp));
        return;
    }
    if (cls == TFrameClass::Layer2)
        sendLayer2(info);
    else
        sendBroadcast(info, cls);
}

void TForm_L2ovL3::Impl::sendBroadcast(const TPacketInfo& info, TFrameClass cls) {
    const bool log = logging();
    if (log) {
        dataLog.Add(AsteriskLine());
        dataLog.Add(FrameLogLine(info, TLogLineKind::Udp));
    }
    const char* prefix = nullptr;
    switch (cls) {
    case TFrameClass::BctSchneiderLB:
        // The captured Ethernet frame, from its header on, becomes the UDP payload. The port stays
        // in host order here because Queue is given network order, hence the htons in the other
        // cases.
        udp.Queue(info.pPackPtr, static_cast<std::size_t>(info.PacketLen), partnerAddr, partnerPort);
        prefix = "L3 < BCT-SchneiderLB: ";
        break;
    case TFrameClass::BctRockwell:
        udp.Queue(info.pPackPtr, static_cast<std::size_t>(info.PacketLen), routerAddr,
                  htons(kPortEtherNetIP));
        prefix = "L3 < BCT-Rockwell: ";
        break;
    default:
        // The Bct case answers the router at the frame's own UDP source port.
        udp.Queue(info.pPackPtr, static_cast<std::size_t>(info.PacketLen), routerAddr,
                  htons(static_cast<std::uint16_t>(info.PortSrc)));
        prefix = "L3 < BCT: ";
        break;
    }
    // inet_ntop expects network order, and AddrSrc and AddrDest already are.
    if (log) {
        in_addr s{}, dst{};
        s.s_addr = info.AddrSrc;
        dst.s_addr = info.AddrDest;
        char sb[INET_ADDRSTRLEN] = {}, db[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &s, sb, sizeof sb);
        ::inet_ntop(AF_INET, &dst, db, sizeof db);
        l2Log.Add(L2SentLine(prefix, QString::fromLatin1(sb), QString::fromLatin1(db),
                             EtherTypeName(info.EtherProto), info.DataLen));
        dataLog.Add(AsteriskLine());
        dataLog.Add(QString());
    }
}

void TForm_L2ovL3::Impl::sendLayer2(const TPacketInfo& info) {
    const bool log = logging();
    if (log) {
        dataLog.Add(AsteriskLine());
        dataLog.Add(FrameLogLine(info, TLogLineKind::Layer2));
    }
    bool forward;
    {
        // The lock is held only for the lookup, so logging and queueing do not block the listener
        // thread's learning.
        std::lock_guard lock(partnersMutex);
        forward = IsForPartner(info, PartnerMACs);
    }
    if (forward) {
        // The datagram is DST, SRC, EtherType and the payload: the captured frame itself.
        udp.Queue(info.pPackPtr, static_cast<std::size_t>(info.PacketLen), partnerAddr, partnerPort);
        if (log)
            l2Log.Add(L2SentLine("L3 < L2: ", MacText(info.EtherSrc), MacText(info.EtherDest),
                                 EtherTypeName(info.EtherProto), info.DataLen));
    } else if (log) {
        // "Scr" stays as written because it is part of the existing log text.
        dataLog.Add(QStringLiteral("Is not for UDP Partner, Scr:") + MacText(info.EtherSrc) +
                    QStringLiteral(" and Dest:") + MacText(info.EtherDest));
    }
    if (log) {
        dataLog.Add(AsteriskLine());
        dataLog.Add(QString());
    }
}

// ---- UDP listener thread -------------------------------------------------

void TForm_L2ovL3::Impl::AddPartnerMAC(const TMacAddr& mac) {
    TPartnerList::AddResult r;
    {
        std::lock_guard lock(partnersMutex);
        r = PartnerMACs.Add(mac);
    }
    // Only a full list is reported. Known and group MACs are ignored without a log entry.
    if (r == TPartnerList::AddResult::Full && logging())
        l2Log.Add(
            QStringLiteral("Partner list full (%1 entries), not learned: ").arg(TPartnerList::kMaxEntries) +
            MacText(mac));
}

void TForm_L2ovL3::Impl::IdUDPServer1UDPRead(const TTunnelSocket::TDatagram& dg) {
    // The checks run in order: truncation, then sender address, then length. A datagram is dropped
    // at the first failure, before any MAC is learned.
    if (dg.Truncated) {
        if (logging())
            l2Log.Add(QStringLiteral("L3 > L2: dropped datagram of %1 bytes from %2, longer than %3 bytes")
                          .arg(dg.Length)
                          .arg(peerText(dg.From))
                          .arg(TTunnelSocket::kReceiveBufferSize));
        return;
    }
    // Only the sender's IP is compared with the partner address; any source port is accepted.
    if (dg.From.sin_addr.s_addr != partnerAddr) {
        if (logging())
            l2Log.Add(QStringLiteral("L3 > L2: rejected datagram of %1 bytes from %2, not the partner %3")
                          .arg(dg.Length)
                          .arg(peerText(dg.From), vPartner_IP));
        return;
    }
    // At least kEtherHeaderLen bytes are needed before reading the two MACs and the EtherType at
    // bytes 12–13.
    if (dg.Data.size() < kEtherHeaderLen) {
        if (logging())
            l2Log.Add(QStringLiteral(
                          "L3 > L2: dropped datagram of %1 bytes from %2, shorter than an Ethernet header")
                          .arg(dg.Length)
                          .arg(peerText(dg.From)));
        return;
    }
    TMacAddr dst, src;
    std::copy_n(dg.Data.data(), 6, dst.begin());
    std::copy_n(dg.Data.data() + 6, 6, src.begin());
    AddPartnerMAC(src); // before injecting: the captured copy must not go back
    if (logging()) {
        const auto etherType = static_cast<std::uint16_t>((dg.Data[12] << 8) | dg.Data[13]);
        l2Log.Add(L2ReceivedLine(MacText(dst), MacText(src), EtherTypeName(etherType),
                                 static_cast<int>(dg.Data.size()) - 16));
    }
    // Injected at the end of the burst, all with one system call; the bytes
    // stay valid until then.
    pendingInject.push_back({const_cast<std::uint8_t*>(dg.Data.data()), dg.Data.size()});
}

void TForm_L2ovL3::Impl::InjectBurst() {
    // Exactly one frame uses the single-send call, and several use the batch call. Clearing the
    // list afterwards means no pointer outlives its burst, even when no monitor exists.
    if (pendingInject.size() == 1 && MonitorPcap)
        MonitorPcap->SendData(static_cast<const std::uint8_t*>(pendingInject[0].iov_base),
                              static_cast<int>(pendingInject[0].iov_len));
    else if (!pendingInject.empty() && MonitorPcap)
        MonitorPcap->SendBatch(pendingInject.data(), static_cast<int>(pendingInject.size()));
    pendingInject.clear();
}

// ---- main thread ---------------------------------------------------------

int TForm_L2ovL3::Impl::FindAdapter(const QString& text) const {
    const QStringList& names = MonitorPcap->AdapterNameList();
    const QStringList& descs = MonitorPcap->AdapterDescList();
    // Returns the first adapter whose description contains the text (case-sensitive) and that is a
    // TAP adapter, or -1 when none matches.
    for (qsizetype i = 0; i < descs.size() && i < names.size(); ++i)
        if (descs[i].contains(text, Qt::CaseSensitive) && MonitorPcap->AdapterIsTap(i))
            return static_cast<int>(i);
    return -1;
}

void TForm_L2ovL3::Impl::SetAdapter(int idx) {
    // An out-of-range index leaves the previously chosen adapter and index unchanged.
    if (idx >= 0 && idx < MonitorPcap->AdapterNameList().size()) {
        MonitorPcap->MonAdapter = MonitorPcap->AdapterNameList().at(idx);
        vAdapterDescIDX = idx;
    }
}

bool TForm_L2ovL3::Impl::SetIP_MASK() {
    if (!MonitorPcap)
        return false;
    const int n = MonitorPcap->GetIPAddresses(MonitorPcap->MonAdapter, AdapterIPList, AdapterMaskList,
                                              AdapterBcastList);
    if (n < 1)
        return false;
    TBridgeAddresses a;
    if (!ComputeAddresses(AdapterIPList.at(0), AdapterMaskList.at(0), AdapterBcastList.at(0), a))
        return false;
    MonitorPcap->Addr = AdapterIPList.at(0);
    MonitorPcap->AddrMask = AdapterMaskList.at(0);
    addrs = a;
    return true;
}

int TForm_L2ovL3::Impl::Start() {
    if (!SetIP_MASK()) {
        dataLog.Add(QStringLiteral("Could not set IP/Mask for Adapter"));
        return -254;
    }
    // Returns -253 if a capture is already running, after the addresses have been recomputed.
    if (monLive)
        return -253;
    // Partner and router addresses must be dotted IPv4. The port must be 1–65535, so "0" or
    // "70000" gives -251.
    if (!ParseIPv4(vPartner_IP, partnerAddr) || !parsePort(vPartner_Port, partnerPort) ||
        !ParseIPv4(vRouter_IP, routerAddr)) {
        dataLog.Add(QStringLiteral("Failed to Start Monitor - invalid partner or router address: ") +
                    vPartner_IP + QLatin1Char(':') + vPartner_Port + QStringLiteral(", ") + vRouter_IP);
        return -251;
    }
    MonitorPcap->IgnoreData = false;
    MonitorPcap->IgnoreLAN = false;
    MonitorPcap->IgnoreNonIP = false;
    MonitorPcap->Promiscuous = true;
    MonitorPcap->Filter = kernelFilter ? kernelFilterFor(addrs.AdapterIPText) : QString();
    MonitorPcap->ClearIgnoreIP();
    {
        std::lock_guard lock(partnersMutex);
        // Partners learned during an earlier run are forgotten before capture begins.
        PartnerMACs.Clear();
    }
    MonitorPcap->StartMonitor();
    if (!MonitorPcap->Connected()) {
        std::lock_guard lock(logWinMutex);
        logWin = MonitorPcap->LastError();
        return -252;
    }
    QString error;
    pendingInject.clear();
    // The socket is bound to the adapter's own address on the tunnel port. If it fails, the
    // monitor that was just started is stopped again, so nothing is left running on -251.
    if (!udp.Open(
            addrs.AdapterIP, htons(kTunnelPort),
            [this](const TTunnelSocket::TDatagram& dg) { IdUDPServer1UDPRead(dg); }, error,
            [this] { InjectBurst(); })) {
        MonitorPcap->StopMonitor();
        dataLog.Add(QStringLiteral("Failed to Start Monitor - ") + error);
        return -251;
    }
    const QString desc =
        AdapterList.value(vAdapterDescIDX, MonitorPcap->AdapterDescList().value(vAdapterDescIDX));
    dataLog.Add(CaptureStartedLine(desc, addrs.AdapterIPText, addrs.DirectBroadcastText,
                                   addrs.LimitBroadcastText, addrs.MulticastText));
    // Set last, after the socket is open and the start line is logged. From here on the capture
    // callback acts on frames.
    monLive.store(true, std::memory_order_release);
    dataLog.Add(ColumnHeaderLine());
    return 1;
}

void TForm_L2ovL3::Impl::StopThreads() {
    // Cleared before the joins, so frames still delivered during shutdown are ignored.
    monLive.store(false, std::memory_order_release);
    if (MonitorPcap)
        MonitorPcap->StopMonitor(); // joins the capture thread
    udp.Close();                    // joins the listener thread
}

// ---- public interface ----------------------------------------------------

TForm_L2ovL3::TForm_L2ovL3() : d(std::make_unique<Impl>()) {}

// The threads run callbacks that hold a raw pointer to the Impl, so they are joined before that
// Impl is destroyed.
TForm_L2ovL3::~TForm_L2ovL3() {
    d->StopThreads();
}

void TForm_L2ovL3::LogDOpen(const QString& file) {
    d->dataLog.Open(file);
}
void TForm_L2ovL3::LogDClose() {
    d->dataLog.Close();
}
void TForm_L2ovL3::LogDAdd(const QString& text) {
    d->dataLog.Add(text);
}
void TForm_L2ovL3::LogLOpen(const QString& file) {
    d->l2Log.Open(file);
}
void TForm_L2ovL3::LogLClose() {
    d->l2Log.Close();
}
void TForm_L2ovL3::LogLAdd(const QString& text) {
    d->l2Log.Add(text);
}

bool TForm_L2ovL3::Init() {
    // Repeated calls do nothing once initialised.
    if (d->initialized)
        return true;
    // Without the capture library, MonitorPcap stays null but the bridge is still marked
    // initialised; StartTAPAdapter then returns -251.
    if (PcapLibrary::Get().Loaded()) {
        d->MonitorPcap = std::make_unique<TMonitorPcap>();
        d->MonitorPcap->OnPacketEvent = [impl = d.get()](const TPacketInfo& info) {
            impl->MonitorPacketEvent(info);
        };
        // A capture burst ends by sending every datagram queued by sendLayer2 and sendBroadcast.
        d->MonitorPcap->OnBurstEnd = [impl = d.get()] { impl->udp.Flush(); };
        d->LoggingOn = false;
        d->AdapterList = d->MonitorPcap->AdapterDescList();
    }
    d->vPartner_IP = QStringLiteral("0.0.0.0");
    d->vPartner_Port = QStringLiteral("7801");
    d->vRouter_IP = QStringLiteral("0.0.0.0");
    d->vAdapterDescIDX = 0;
    d->monLive = false;
    {
        std::lock_guard lock(d->partnersMutex);
        d->PartnerMACs.Clear();
    }
    d->initialized = true;
    return true;
}

bool TForm_L2ovL3::Initialized() const {
    return d->initialized;
}

int TForm_L2ovL3::StartTAPAdapter(const QString& partnerIp, const QString& partnerPort,
                                  const QString& routerIp, int filterTyp, const QString& filterTxt,
                                  bool logging) {
    // Applied even when the start is refused, so the messages about the failure follow the new
    // setting.
    d->LoggingOn = logging;
    if (!d->initialized) {
        d->dataLog.Add(QStringLiteral("Could not StartTAPAdapter, bridge not initialised yet"));
        return -250;
    }
    if (d->monLive) {
        d->dataLog.Add(QStringLiteral("Could not StartTAPAdapter, Monitor is still running"));
        return -254;
    }
    if (!d->MonitorPcap) {
        d->dataLog.Add(QStringLiteral("Could not StartTAPAdapter, PCAP not installed or loaded"));
        return -251;
    }
    d->MonitorPcap->GetAdapters();
    d->AdapterList = d->MonitorPcap->AdapterDescList();
    const int idx = d->FindAdapter(QString::fromLatin1(platform::kTapAdapterMatchText));
    if (idx < 0) {
        d->dataLog.Add(QStringLiteral("Could not find TAP Adapter. Here is what we have: ") +
                       GetAdapterList());
        return -252;
    }
    d->SetAdapter(idx);
    d->vPartner_IP = partnerIp;
    d->vPartner_Port = partnerPort;
    d->vRouter_IP = routerIp;
    d->vFilterTyp = filterTyp;
    d->vFilterTxt = filterTxt;
    // Start's codes are shifted by 100: success 1 becomes 101, and -254 becomes -154. The early
    // refusals above are returned unshifted.
    return d->Start() + 100;
}

bool TForm_L2ovL3::Stop() {
    d->StopThreads();
    d->dataLog.Add(QStringLiteral("Capture Stopped"));
    return true;
}

bool TForm_L2ovL3::MonLive() const {
    return d->monLive.load(std::memory_order_acquire);
}

QString TForm_L2ovL3::GetPCAPVersion() const {
    return PcapLibrary::Get().VersionText();
}

QString TForm_L2ovL3::GetAdapterList() const {
    return CommaText(d->AdapterList);
}

QString TForm_L2ovL3::PartnerMACsCommaText() const {
    std::lock_guard lock(d->partnersMutex);
    // The lock is held while the texts are built, so the listener cannot change the list in the
    // middle.
    return CommaText(d->PartnerMACs.Texts());
}

QString TForm_L2ovL3::LastCaptureError() const {
    std::lock_guard lock(d->logWinMutex);
    return d->logWin;
}

// Takes effect at the next Start, where the capture filter is chosen.
void TForm_L2ovL3::SetKernelFilter(bool on) {
    d->kernelFilter = on;
}
