/*
 * Drives the device protocol over one UDP endpoint. Each command encodes a telegram and sends it.
 * The read, control and file commands then block in WaitForData until the listener thread reports
 * a reply or the timeout timer fires, and afterwards close the endpoint through
 * ServerActive(false). Replies arrive on the listener thread in IdUDPServer1UDPRead, which stores
 * the payload under dataMutex_, publishes the reply codes through the atomics the wait loop polls,
 * and queues log lines and scan records back to this object's thread. The generation counter ties
 * each receive callback to the open that created it, so records queued before a close or reopen
 * are dropped in ScanRecord.
 */
#include "client/devconfig/U_Communication.h"

#include "client/config/U_wait.h"
#include "client/devconfig/firmware.h"
#include "client/devconfig/telegram.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

using namespace devconfig;

namespace {
// Renders a state as "1" or "0" for the debug lines.
QString Flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

// Both addresses start at the limited broadcast and the last port at the device port, so a
// keep-alive sent before any command goes to every device reachable from the bound adapter.
TCommunication::TCommunication(QObject* parent)
    : QObject(parent), vBroadcastIP(QLatin1String(kLimitedBroadcast)), vLastIP(vBroadcastIP),
      vLastPort(kDevicePort) {
    TimerTimeout = new QTimer(this);
    // Single-shot: one expiry per WaitForData sets the flag its wait loop polls.
    TimerTimeout->setSingleShot(true);
    connect(TimerTimeout, &QTimer::timeout, this, [this] { bTimeOutWaitForData = true; });
    // Repeats every kKeepAliveMs only while WaitForData runs; its slot resends a keep-alive to the
    // last command target.
    TimerHolePunshing = new QTimer(this);
    TimerHolePunshing->setInterval(kKeepAliveMs);
    connect(TimerHolePunshing, &QTimer::timeout, this, &TCommunication::TimerHolePunshingTimer);
}

TCommunication::~TCommunication() {
    endpoint_.Close();
}

void TCommunication::AddDebug(const QString& text) {
    emit DebugLine(text);
}

// Clearing CallScan and bumping generation_ before either branch makes every record still queued
// from the previous open fail ScanRecord's generation check. Deactivating leaves bindIP_ as it
// was, so a later SndCommand reopens on the same address through Activate.
void TCommunication::ServerActive(bool active, const QString& bindingIp) {
    CallScan = nullptr;
    ++generation_;
    if (active) {
        bindIP_ = bindingIp;
        Activate();
    } else {
        endpoint_.Close();
    }
    AddDebug(QStringLiteral("Server: Active = ") + Flag(endpoint_.IsOpen()) + QStringLiteral(", IP = ") +
             bindIP_);
}

// The receive callback captures the generation current at this open; ServerActive bumps
// generation_ before calling here, so the callback carries the new value. A failed bind to
// bindIP_:kClientPort is logged and returns false.
bool TCommunication::Activate() {
    const quint64 generation = generation_.load();
    QString error;
    const bool ok = endpoint_.Open(
        bindIP_, kClientPort, [this, generation](const QByteArray& d) { IdUDPServer1UDPRead(d, generation); },
        error);
    if (!ok)
        AddDebug(QStringLiteral("Server: cannot bind to ") + bindIP_ + QStringLiteral(":") +
                 QString::number(kClientPort) + QStringLiteral(", ") + error);
    return ok;
}

void TCommunication::SetBroadcastIP(const QString& /*broadcastIp*/) {
    vBroadcastIP = QLatin1String(kLimitedBroadcast);
}

// Both reply codes are reset to None before sending, so a reply to an earlier command cannot
// satisfy the next WaitForData. The endpoint is opened on demand, and the destination becomes the
// keep-alive target. An empty encoding is reported as too long and nothing is sent.
bool TCommunication::SndCommand(const QString& ip, quint16 port, quint8 cmd, quint8 subcmd,
                                const QByteArray& param) {
    const QByteArray datagram = EncodeTelegram(cmd, subcmd, param);
    bReceivedCMD = tCMDNone;
    bReceivedSubCMD = tSubCMDNone;
    if (!endpoint_.IsOpen() && !Activate())
        return false;
    AddDebug(QStringLiteral("Send CMD: Active = ") + Flag(endpoint_.IsOpen()) + QStringLiteral(", IP = ") +
             bindIP_ + QStringLiteral(" to ") + ip + QLatin1Char(':') + QString::number(port));
    vLastIP = ip;
    vLastPort = port;
    QString error;
    if (datagram.isEmpty() || !endpoint_.Send(ip, port, datagram, error)) {
        AddDebug(QStringLiteral("Send CMD: failed, ") +
                 (datagram.isEmpty() ? QStringLiteral("too long") : error));
        return false;
    }
    return true;
}

// Leaves the reply codes alone, so a keep-alive sent during a wait does not clear a reply that has
// already arrived.
bool TCommunication::SndKeepAlive(const QString& ip, quint16 port) {
    if (!endpoint_.IsOpen() && !Activate())
        return false;
    AddDebug(QStringLiteral("Send KeepAlive: Active = ") + Flag(endpoint_.IsOpen()) +
             QStringLiteral(", IP = ") + bindIP_ + QStringLiteral(" to ") + ip + QLatin1Char(':') +
             QString::number(port));
    QString error;
    return endpoint_.Send(ip, port, KeepAliveTelegram(), error);
}

// The timeout is clamped to 1..65535 ms, so 0 becomes 1 and 60000 stays 60000. WaitUntil gets one
// second beyond the timer as a backstop; the check below marks the wait as timed out if WaitUntil
// returns without a reply.
bool TCommunication::WaitForData(int timeout) {
    const int ms = std::clamp(timeout, 1, 65535);
    TimerTimeout->setInterval(ms);
    bTimeOutWaitForData = false;
    TimerTimeout->start();
    TimerHolePunshing->start();
    WaitUntil(
        [this] {
            return bReceivedCMD.load() != tCMDNone || bReceivedSubCMD.load() != tSubCMDNone ||
                   bTimeOutWaitForData;
        },
        ms + 1000);
    // Only forces the flag when no code was set. If the timer had already fired, the result is
    // false even when a code arrived as well.
    const bool replied = bReceivedCMD.load() != tCMDNone || bReceivedSubCMD.load() != tSubCMDNone;
    if (!replied)
        bTimeOutWaitForData = true;
    TimerTimeout->stop();
    TimerHolePunshing->stop();
    return !bTimeOutWaitForData;
}

// Restarting after the send measures the next interval from the end of this keep-alive.
void TCommunication::TimerHolePunshingTimer() {
    TimerHolePunshing->stop();
    SndKeepAlive(vLastIP, vLastPort);
    TimerHolePunshing->start();
}

// Returns a copy taken under the mutex, because the listener thread may replace GlobalRecData_ at
// any time.
QByteArray TCommunication::RecData() const {
    const std::lock_guard<std::mutex> lock(dataMutex_);
    return GlobalRecData_;
}

// --- receiving (listener thread) -------------------------------------------------------------

void TCommunication::IdUDPServer1UDPRead(const QByteArray& datagram, quint64 generation) {
    // DispatchReply decides from the datagram which reply codes to publish, whether to keep the
    // payload, and whether it is a scan record to parse.
    const TReplyDispatch d = DispatchReply(datagram);
    QStringList lines{d.logLine};
    std::optional<tunitdata> record;
    if (d.parseRecord) {
        TScanParse p = udpReturn_ReadAll(datagram);
        lines << p.log;
        record = p.record;
    }
    if (d.storeData) {
        const std::lock_guard<std::mutex> lock(dataMutex_);
        GlobalRecData_ = datagram;
    }
    // The data is stored before the state that the waiting thread polls.
    if (d.cmd)
        bReceivedCMD.store(*d.cmd);
    if (d.sub)
        bReceivedSubCMD.store(*d.sub);
    // Lines, record and generation are captured by value into a queued call, so DebugLine, the
    // scan list and the callback are handled on this object's thread and not on the listener
    // thread.
    QMetaObject::invokeMethod(
        this,
        [this, lines, record, generation] {
            for (const QString& l : lines)
                AddDebug(l);
            if (record)
                ScanRecord(*record, generation);
        },
        Qt::QueuedConnection);
}

// A stale generation means the record belongs to an earlier open. A repeated IP is still appended
// and passed to the callback, and DuplicateAddress is emitted each time an IP that is already
// listed arrives.
void TCommunication::ScanRecord(const tunitdata& unit, quint64 generation) {
    if (generation != generation_.load())
        return; // the scan's endpoint was closed meanwhile
    Scanlist_ << unit;
    if (CallScan)
        CallScan(unit);
    if (scanIPs_.contains(unit.ip))
        emit DuplicateAddress(QStringLiteral("Attention: There are Devices with the same IP-Address!"));
    scanIPs_ << unit.ip;
}

// --- commands ------------------------------------------------------------------------------------

bool TCommunication::ScanNetwork(const TOnScanList& callscan) {
    // The callback stays set until the next ServerActive call. The result only tells whether the
    // broadcast was sent; the records arrive later through ScanRecord.
    CallScan = callscan;
    return CMD_RD_allParams();
}

// Clears the record list and the duplicate check before broadcasting the scan, and does not wait
// for replies.
bool TCommunication::CMD_RD_allParams() {
    scanIPs_.clear();
    Scanlist_.clear();
    return SndCommand(vBroadcastIP, kDevicePort, kCmdScan, kSubScanAll, {});
}

// Shared by the read commands. It broadcasts the read sub-command addressed by serial number,
// waits kReplyWaitMs, and decodes the stored reply into text. The endpoint is closed afterwards
// whether or not a reply came, and text is left unchanged on failure.
bool TCommunication::ReadCommand(const char* name, quint8 sub, const QString& serialnb, QString& text) {
    bool ok = false;
    if (SndCommand(vBroadcastIP, kDevicePort, kCmdRead, sub, SerialPayload(serialnb)) &&
        WaitForData(kReplyWaitMs)) {
        text = GetData2Str(RecData());
        AddDebug(QLatin1String(name) + QStringLiteral(": ") + EscapeDeviceText(text));
        ok = true;
    }
    ServerActive(false, bindIP_);
    return ok;
}

bool TCommunication::CMD_RD_Firmware(const QString& serialnb, QString& version) {
    return ReadCommand("CMD_RD_Firmware", kSubReadFirmware, serialnb, version);
}

// An empty serial returns false before anything is sent, with lanip already cleared.
bool TCommunication::CMD_RD_LAN(const QString& serialnb, QString& lanip) {
    lanip.clear();
    if (serialnb.isEmpty())
        return false;
    return ReadCommand("CMD_RD_LAN", kSubReadLan, serialnb, lanip);
}

bool TCommunication::CMD_RD_Serialnumber(const QString& serialnb, QString& serialnbOut) {
    return ReadCommand("CMD_RD_Serialnumber", kSubReadSerial, serialnb, serialnbOut);
}

// Works like ReadCommand, but with the caller's timeout and the command text appended after the
// serial in the payload.
bool TCommunication::CMD_CTRL_Wildcard(const QString& serialnb, int timeout, const QString& command,
                                       QString& response) {
    bool ok = false;
    if (SndCommand(vBroadcastIP, kDevicePort, kCmdControl, kSubWildcard,
                   SerialPayload(serialnb, TextBytes(command))) &&
        WaitForData(timeout)) {
        response = GetData2Str(RecData());
        AddDebug(QStringLiteral("CMD_CTRL_Wildcard: ") + EscapeDeviceText(response));
        ok = true;
    }
    ServerActive(false, bindIP_);
    return ok;
}

// kActivateTimeoutMs (60000 ms) stays within WaitForData's 65535 ms clamp.
bool TCommunication::ActivateConfig(const QString& serialnb, const QString& /*devicetype*/,
                                    const QString& filename, int configtype, QString& response) {
    return CMD_CTRL_Wildcard(serialnb, kActivateTimeoutMs, ActivationCommand(configtype, filename), response);
}

// The reply is awaited, but its result does not change anything.
void TCommunication::CMD_Reboot(const QString& serialnb) {
    if (SndCommand(vBroadcastIP, kDevicePort, kCmdControl, kSubReboot, SerialPayload(serialnb)))
        WaitForData(kReplyWaitMs);
    ServerActive(false, bindIP_);
}

void TCommunication::CMD_KeepAlive(const QString& /*serialnb*/) {
    SndKeepAlive(vBroadcastIP, kDevicePort);
}

bool TCommunication::CMD_WR_IP_MASK(const QString& destination, const quint8 ip[4], const quint8 mask[4]) {
    QByteArray p;
    for (int i = 0; i < 4; ++i)
        p.append(static_cast<char>(ip[i]));
    for (int i = 0; i < 4; ++i)
        p.append(static_cast<char>(mask[i]));
    return SndCommand(destination, kDevicePort, kCmdWrite, kSubWriteIpMask, p);
}

bool TCommunication::CMD_Apply_IP_MASK(const QString& destination) {
    return SndCommand(destination, kDevicePort, kCmdWrite, kSubApplyIpMask, {});
}

// Runs in three phases, each followed by closing the endpoint. The start telegram must be
// answered. The data goes in chunks of up to kChunkSize bytes, each awaited; a 2500-byte file is
// sent as 1000, 1000 and 500 bytes. The end telegram's answer is not checked.
bool TCommunication::FileTransfer(const QString& serialnb, const QString& filename) {
    const QString name = QFileInfo(filename).fileName();
    // Start: the device learns the file's base name.
    QByteArray start = TextBytes(name);
    // The NUL ends the name inside the payload.
    start.append('\0');
    bool ok =
        SndCommand(vBroadcastIP, kDevicePort, kCmdFile, kSubFileStart, SerialPayload(serialnb, start)) &&
        WaitForData(kReplyWaitMs);
    AddDebug(QStringLiteral("CMD_StartFileTransfer: ") + serialnb + QStringLiteral(", File :") + name);
    ServerActive(false, bindIP_);
    if (!ok)
        return false;

    // Data: one chunk in flight, each answered before the next.
    QFile file(filename);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        ServerActive(false, bindIP_);
        return false;
    }
    for (;;) {
        const QByteArray chunk = file.read(kChunkSize);
        // An empty read means end of file or a read error; only the error case fails the transfer.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                AddDebug(QStringLiteral("CMD_ContFileTransfer: read error, ") + file.errorString());
                ok = false;
            }
            break;
        }
        SndCommand(vBroadcastIP, kDevicePort, kCmdFile, kSubFileData, SerialPayload(serialnb, chunk));
        AddDebug(QStringLiteral("CMD_ContFileTransfer: ") + serialnb + QStringLiteral(", Bytes :") +
                 QString::number(chunk.size()));
        // A missing answer stops the data loop with ok still true, so the end telegram is sent
        // next.
        if (!WaitForData(kReplyWaitMs))
            break;
    }
    file.close();
    ServerActive(false, bindIP_);
    if (!ok)
        return false;

    // End.
    if (SndCommand(vBroadcastIP, kDevicePort, kCmdFile, kSubFileEnd, SerialPayload(serialnb)))
        WaitForData(kReplyWaitMs);
    AddDebug(QStringLiteral("CMD_EndFileTransfer: ") + serialnb);
    ServerActive(false, bindIP_);
    // Reaching this point needs only an answered start and no read error; the end reply does not
    // affect the result.
    return true;
}
