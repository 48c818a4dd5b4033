#pragma once
// TMonitorPcap: watches one network adapter through libpcap and puts raw frames
// onto it. One capture thread per running monitor raises OnPacketEvent once per
// accepted frame (decoded by DecodeFrame); SendData injects a frame through the
// same capture handle, so the handle never sees its own injections again.
//
// Settings (MonAdapter, Addr, AddrMask, Ignore*, Promiscuous, Filter and the
// event handlers) are read by StartMonitor and must not change while the
// monitor runs. Totals, Connected and LastError may be read from any thread.

#include "service/bridge/packet_info.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sys/uio.h>
#include <thread>
#include <vector>

struct pcap;
struct pcap_pkthdr;

namespace bridge {

class PcapLibrary;

class TMonitorPcap {
public:
    using TPacketEvent = std::function<void(const TPacketInfo&)>;

    TMonitorPcap();
    ~TMonitorPcap();
    TMonitorPcap(const TMonitorPcap&) = delete;
    TMonitorPcap& operator=(const TMonitorPcap&) = delete;

    // Device names of the capture adapters (network interfaces) and their
    // descriptions (interface alias, else the name), same order.
    const QStringList& AdapterNameList() const { return adapterNames_; }
    const QStringList& AdapterDescList() const { return adapterDescs_; }
    // Whether the adapter at that index of the lists is a TAP interface.
    bool AdapterIsTap(qsizetype index) const { return adapterIsTap_.value(index, false); }
    QString DriverVersion() const { return driverVersion_; }
    QString PacketVersion() const { return packetVersion_; }
    bool Connected() const { return connected_.load(std::memory_order_acquire); }
    QString LastError() const;

    QString MonAdapter; // device name to monitor; first adapter by default
    QString Addr;       // dotted IPv4 address and mask of the monitored adapter
    QString AddrMask;
    bool IgnoreData = false; // no payload; captures only 68 bytes per frame
    bool IgnoreLAN = false;
    bool IgnoreNonIP = false;
    bool Promiscuous = true;
    // Optional kernel filter (libpcap filter syntax). Frames it rejects never
    // reach user space, are not counted and raise no event. Empty: all frames.
    QString Filter;
    TPacketEvent OnPacketEvent;       // capture thread, once per accepted frame
    std::function<void()> OnBurstEnd; // capture thread, after each burst of frames

    std::uint64_t TotRecvBytes() const { return totRecvBytes_.load(std::memory_order_relaxed); }
    std::uint64_t TotSendBytes() const { return totSendBytes_.load(std::memory_order_relaxed); }
    std::uint32_t TotRecvPackets() const { return totRecvPackets_.load(std::memory_order_relaxed); }
    std::uint32_t TotSendPackets() const { return totSendPackets_.load(std::memory_order_relaxed); }

    bool GetAdapters();
    // Fills the lists with a fixed table of ten entries (unused ones "0.0.0.0")
    // from the IPv4 addresses of the adapter; returns how many are real (0 when
    // the adapter has none or is unknown, with LastError set).
    int GetIPAddresses(const QString& AdapterName, QStringList& IPList, QStringList& MaskList,
                       QStringList& BcastList);

    void StartMonitor();
    void StopMonitor();

    void SetIgnoreIP(const QString& IPAddr);
    void ClearIgnoreIP();

    // Sends one raw frame on the monitored adapter: 1 sent, 0 no open capture,
    // -1 send failed, -2 library not loadable. Safe against a concurrent
    // StopMonitor.
    int SendData(const std::uint8_t* PackPtr, int _len);
    // Several raw frames with one system call on the capture handle's own
    // socket (so, like SendData, they are not captured again by this handle).
    // Returns how many were sent; 0 without an open capture.
    int SendBatch(const ::iovec* frames, int count);

    static constexpr int kSnapLen = 2000;
    static constexpr int kSnapLenNoData = 68;
    static constexpr int kBufferSize = 4 * 1024 * 1024;

private:
    void setLastError(const QString& text);
    bool openHandle();
    void captureLoop();
    static void onFrame(unsigned char* user, const ::pcap_pkthdr* h, const unsigned char* bytes);
    void handleFrame(const ::pcap_pkthdr* h, const unsigned char* bytes);

    const PcapLibrary& lib_;
    QStringList adapterNames_;
    QStringList adapterDescs_;
    QList<bool> adapterIsTap_;
    QString driverVersion_;
    QString packetVersion_;

    mutable std::mutex errorMutex_;
    QString lastError_;

    std::vector<std::uint32_t> ignoreList_; // sorted, network order
    TDecodeSettings decode_;
    TPacketInfo info_; // reused per frame, capture thread only

    std::shared_mutex handleMutex_; // exclusive to open/close, shared to inject
    pcap* handle_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> connected_{false};

    std::atomic<std::uint64_t> totRecvBytes_{0};
    std::atomic<std::uint64_t> totSendBytes_{0};
    std::atomic<std::uint32_t> totRecvPackets_{0};
    std::atomic<std::uint32_t> totSendPackets_{0};
};

} // namespace bridge
