/*
 * Keeps a remote server's shared USB devices as rows in the library's index order and connects or
 * disconnects them by port through IUsbLibrary. Init registers the change callback. Find must
 * succeed before the port operations, which map a port to its row index with FindPortFromList.
 * Find, RefreshList and every connect, disconnect, start, stop, count and host lookup hold a
 * TBusy. While any of them runs, change notices only set refreshPending_, and the outermost TBusy
 * posts one refresh at its end.
 */
#include "client/usb/u_usboverip.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <algorithm>

TUsbOverIpCore::TUsbOverIpCore(IUsbLibrary& library, TLogFn log, QObject* parent)
    : QObject(parent), lib_(library), log_(std::move(log)) {}

TUsbOverIpCore::~TUsbOverIpCore() {
    // After this returns the library calls no callback of ours any more.
    if (callbackSet_)
        lib_.SetCallBackOnChangeDevList({});
}

void TUsbOverIpCore::log(const QString& text) const {
    if (log_)
        log_(text);
}

bool TUsbOverIpCore::Init() {
    // The callback is registered even when the service is reported missing.
    VUSBoverIPNotRunning = !lib_.CheckUsbService();
    // The library calls back on a thread of its own; the refresh is queued to
    // this object's thread.
    lib_.SetCallBackOnChangeDevList([this] {
        QMetaObject::invokeMethod(
            this, [this] { DeviceListChanged(); }, Qt::QueuedConnection);
    });
    callbackSet_ = true;
    return !VUSBoverIPNotRunning;
}

void TUsbOverIpCore::DeviceListChanged() {
    // Set even when the refresh is deferred, so the portal learns of the change either way.
    VUSBStateChanged = true;
    // The library's calls wait with the event loop running: a change reported
    // meanwhile is refreshed once the running operation has ended, never in
    // the middle of it.
    if (depth_ > 0) {
        refreshPending_ = true;
        return;
    }
    RefreshList();
}

bool TUsbOverIpCore::CheckConnections() {
    // Refuses without refreshing while another operation runs or when nothing is attached here.
    // State 2 counts as connected, as in GetConnectionsCount.
    if (depth_ > 0 || !VUSBoverIPConnected)
        return false;
    const TBusy busy(*this);
    const auto connectedPorts = [this] {
        QStringList ports;
        for (const TUsbDeviceRow& row : LV_Devices)
            if (row.state == 2)
                ports << row.port;
        return ports;
    };
    const QStringList before = connectedPorts();
    RefreshList();
    QStringList lost;
    // Example: before is {"7575","7576"}. The first refresh shows 7576 in state 0, so lost is
    // {"7576"}. If the second refresh shows it in state 2 again, lost empties and false is
    // returned with no flag changed.
    for (const QString& port : before)
        if (!connectedPorts().contains(port))
            lost << port;
    if (lost.isEmpty())
        return false;
    // Read once more before believing it: one stray answer must not drop a
    // device that is still there.
    RefreshList();
    const QStringList now = connectedPorts();
    lost.erase(std::remove_if(lost.begin(), lost.end(), [&now](const QString& p) { return now.contains(p); }),
               lost.end());
    if (lost.isEmpty())
        return false;
    for (const QString& port : std::as_const(lost))
        log(QStringLiteral("USBoverIP: [CheckConnections], Port=") + port + QStringLiteral(" released"));
    VUSBStateChanged = true;
    // Cleared only when no device is left in state 2, not when just one device was lost.
    if (now.isEmpty())
        VUSBoverIPConnected = false;
    return true;
}

TUsbOverIpCore::TBusy::TBusy(TUsbOverIpCore& core) : core_(core) {
    ++core_.depth_;
}

TUsbOverIpCore::TBusy::~TBusy() {
    // Only the outermost TBusy acts. Clearing the flag before posting folds any number of changes
    // during one operation into a single refresh, queued to run after control returns to the event
    // loop.
    if (--core_.depth_ == 0 && core_.refreshPending_) {
        core_.refreshPending_ = false;
        QMetaObject::invokeMethod(
            &core_, [c = &core_] { c->DeviceListChanged(); }, Qt::QueuedConnection);
    }
}

// Example: 7575, "75 76" 7577 gives ["7575", "75 76", "7577"]. A doubled quote inside quotes adds
// one literal quote. a,,b gives ["a", "b"], while "" adds an empty item because the quote sets
// have.
QStringList TUsbOverIpCore::SplitPorts(const QString& text) {
    QStringList out;
    QString item;
    bool quoted = false;
    bool have = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    item += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                item += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            have = true;
        } else if (c == QLatin1Char(',') || c.isSpace()) {
            if (have)
                out << item;
            item.clear();
            have = false;
        } else {
            item += c;
            have = true;
        }
    }
    if (have)
        out << item;
    return out;
}

bool TUsbOverIpCore::Find(const QString& ip) {
    // Listing waits with events running; a Find asked for meanwhile (a timer,
    // a button) is refused and changes nothing.
    if (ip.isEmpty() || finding_)
        return false;
    const TBusy busy(*this);
    finding_ = true;
    const auto done = qScopeGuard([this] { finding_ = false; });
    // The old enumeration is released and HandleClient zeroed first, so after a failed Find
    // GetServerFound is false.
    if (HandleClient != 0) {
        lib_.ClientRemoveEnumOfRemoteDev(HandleClient);
        HandleClient = 0;
    }
    IUsbLibrary::THandle handle = 0;
    if (!lib_.ClientEnumAvailRemoteDevOnServer(ip, handle)) {
        // The emptied list is still announced, so the window clears its rows.
        LV_Devices.clear();
        emit listRefreshed();
        return false;
    }
    HandleClient = handle;
    FillDeviceList();
    return true;
}

void TUsbOverIpCore::FillDeviceList() {
    LV_Devices.clear();
    // Reads indices 0, 1, 2, ... until the library gives no name, so the row order matches the
    // library's indices; one listRefreshed follows the last row.
    for (int index = 0; ReadDeviceEntry(index); ++index) {
    }
    emit listRefreshed();
}

bool TUsbOverIpCore::ReadDeviceEntry(int index) {
    TUsbDeviceRow row;
    if (!lib_.ClientGetRemoteDevName(HandleClient, index, row.name))
        return false;
    if (row.name.isEmpty())
        row.name = QStringLiteral("Unknown");
    QString setting;
    // The call's result is ignored; an unset setting stays empty and is handled like one without
    // ":".
    lib_.ClientGetRemoteDevNetSettings(HandleClient, index, setting);
    // Split at the first colon: "srv:7575" gives ip "srv" and port "7575". A setting with neither
    // ":" nor "RDP" also marks the name with "callback:".
    const qsizetype colon = setting.indexOf(QLatin1Char(':'));
    if (colon < 0 && !setting.contains(QLatin1String("RDP")))
        row.name += QStringLiteral("callback:");
    row.ip = colon < 0 ? QStringLiteral("0.0.0.0") : setting.left(colon);
    row.port = colon < 0 ? QStringLiteral("0") : setting.mid(colon + 1);
    int state = 0;
    QString host;
    if (lib_.ClientGetStateRemoteDev(HandleClient, index, state, host)) {
        row.state = state;
        row.host = host;
    }
    LV_Devices.push_back(row);
    return true;
}

void TUsbOverIpCore::RefreshList() {
    const TBusy busy(*this);
    for (std::size_t i = 0; i < LV_Devices.size(); ++i) {
        int state = 0;
        QString host;
        TUsbDeviceRow& row = LV_Devices[i];
        // Row index i is passed as the library's device index, which relies on the rows having
        // been read in index order. A failed read resets the row to state 0 with no host.
        if (lib_.ClientGetStateRemoteDev(HandleClient, static_cast<int>(i), state, host)) {
            row.state = state;
            row.host = host;
        } else {
            row.state = 0;
            row.host.clear();
        }
    }
    emit listRefreshed();
}

int TUsbOverIpCore::FindPortFromList(const QString& port) const {
    for (std::size_t i = 0; i < LV_Devices.size(); ++i)
        if (LV_Devices[i].port == port)
            return static_cast<int>(i);
    return -1;
}

QString TUsbOverIpCore::GetHostFromPort(const QString& port) {
    const TBusy busy(*this);
    RefreshList();
    const int i = FindPortFromList(port);
    return i < 0 ? QString() : LV_Devices[static_cast<std::size_t>(i)].host;
}

int TUsbOverIpCore::GetConnectionsCount() {
    const TBusy busy(*this);
    int count = 0;
    // Asks the library directly and leaves the rows unchanged; only state 2 counts.
    for (std::size_t i = 0; i < LV_Devices.size(); ++i) {
        int state = 0;
        QString host;
        if (lib_.ClientGetStateRemoteDev(HandleClient, static_cast<int>(i), state, host) && state == 2)
            ++count;
    }
    return count;
}

bool TUsbOverIpCore::Connect2Port(const QString& port) {
    const TBusy busy(*this);
    const int i = FindPortFromList(port);
    bool result = false;
    if (i >= 0) {
        int state = 0;
        QString host;
        // A readable state is taken to mean the device is already added, so only a failed read
        // leads to ClientAddRemoteDev before the start.
        const bool known = lib_.ClientGetStateRemoteDev(HandleClient, i, state, host);
        if (known || lib_.ClientAddRemoteDev(HandleClient, i))
            result = lib_.ClientStartRemoteDev(HandleClient, i);
    }
    RefreshList();
    return result;
}

bool TUsbOverIpCore::DisConnect2Port(const QString& port) {
    const TBusy busy(*this);
    const int i = FindPortFromList(port);
    bool result = false;
    if (i >= 0) {
        result = lib_.ClientStopRemoteDev(HandleClient, i);
        lib_.ClientRemoveRemoteDev(HandleClient, i);
    }
    RefreshList();
    return result;
}

bool TUsbOverIpCore::DisConnectAll() {
    const TBusy busy(*this);
    bool stopped = false;
    // Stops only rows whose last read state is above 0, then removes every index. Returns true
    // when any stop succeeded.
    for (std::size_t i = 0; i < LV_Devices.size(); ++i)
        if (LV_Devices[i].state > 0 && lib_.ClientStopRemoteDev(HandleClient, static_cast<int>(i)))
            stopped = true;
    for (std::size_t i = 0; i < LV_Devices.size(); ++i)
        lib_.ClientRemoveRemoteDev(HandleClient, static_cast<int>(i));
    RefreshList();
    return stopped;
}

bool TUsbOverIpCore::StartUSBoverIP(const QString& ip, const QString& ports) {
    const TBusy busy(*this);
    log(QStringLiteral("USBoverIP: [StartUSBoverIP], IP = ") + ip + QStringLiteral(", Ports=") + ports);
    bool result = false;
    VUSBoverIP_Ports = SplitPorts(ports);
    // The library can only list a server's devices when it knows the ports.
    lib_.SetSearchPorts(VUSBoverIP_Ports);
    // Find refuses an empty ip or a Find already running. GetServerFound then still allows the
    // ports to be connected on the server an earlier Find reached.
    if (Find(ip) || GetServerFound()) {
        for (const QString& port : std::as_const(VUSBoverIP_Ports)) {
            // A port with a non-empty host is disconnected before it is connected here. The result
            // is true when any port connects.
            if (!GetHostFromPort(port).isEmpty())
                DisConnect2Port(port);
            if (Connect2Port(port)) {
                VUSBoverIPConnected = true;
                result = true;
            }
        }
    }
    VUSBoverIP_Ports.clear();
    log(result ? QStringLiteral("USBoverIP: [StartUSBoverIP] >> OK")
               : QStringLiteral("USBoverIP: [StartUSBoverIP] >> FAILED"));
    return result;
}

bool TUsbOverIpCore::StopSingleUSBoverIP(const QString& port) {
    const TBusy busy(*this);
    log(QStringLiteral("USBoverIP: [StopSingleUSBoverIP], Port=") + port);
    const bool result = DisConnect2Port(port);
    if (GetConnectionsCount() == 0)
        VUSBoverIPConnected = false;
    log(result ? QStringLiteral("USBoverIP: [StopSingleUSBoverIP] >> OK")
               : QStringLiteral("USBoverIP: [StopSingleUSBoverIP] >> FAILED"));
    return result;
}

bool TUsbOverIpCore::StopUSBoverIP() {
    const TBusy busy(*this);
    log(QStringLiteral("USBoverIP: [StopUSBoverIP], Entry"));
    const bool result = DisConnectAll();
    if (GetConnectionsCount() == 0)
        VUSBoverIPConnected = false;
    log(result ? QStringLiteral("USBoverIP: [StopUSBoverIP] >> OK")
               : QStringLiteral("USBoverIP: [StopUSBoverIP] >> FAILED"));
    return result;
}
