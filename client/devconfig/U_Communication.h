#pragma once
// The protocol engine of the local device configuration: finds devices on one
// local adapter by a broadcast, reads their parameters, uploads a file, runs
// the activation command and reboots them. Commands run on the user-interface
// thread and wait through the client's wait helper; the endpoint's listener
// thread only records the reply state and posts records and log lines back to
// the user-interface thread. The debug window TFrm_Communication is a thin
// window over this class.

#include "client/devconfig/devconfig_types.h"
#include "client/devconfig/udp_endpoint.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <mutex>

class QTimer;

class TCommunication : public QObject {
    Q_OBJECT
public:
    explicit TCommunication(QObject* parent = nullptr);
    ~TCommunication() override;

    // true: (re)binds to bindingIp:25352 and activates; false: deactivates and
    // keeps the binding. Both drop the scan callback.
    void ServerActive(bool active, const QString& bindingIp);
    bool IsActive() const { return endpoint_.IsOpen(); }
    QString BoundIP() const { return bindIP_; }
    // Always the limited broadcast address: the adapter is chosen by the binding.
    void SetBroadcastIP(const QString& broadcastIp);
    QString BroadcastIP() const { return vBroadcastIP; }

    bool ScanNetwork(const TOnScanList& callscan);
    bool CMD_RD_allParams();
    bool CMD_RD_Firmware(const QString& serialnb, QString& version);
    bool CMD_RD_LAN(const QString& serialnb, QString& lanip);
    bool CMD_RD_Serialnumber(const QString& serialnb, QString& serialnbOut);
    bool CMD_CTRL_Wildcard(const QString& serialnb, int timeout, const QString& command, QString& response);
    bool ActivateConfig(const QString& serialnb, const QString& devicetype, const QString& filename,
                        int configtype, QString& response);
    bool FileTransfer(const QString& serialnb, const QString& filename);
    void CMD_Reboot(const QString& serialnb);
    void CMD_KeepAlive(const QString& serialnb);
    bool CMD_WR_IP_MASK(const QString& destination, const quint8 ip[4], const quint8 mask[4]);
    bool CMD_Apply_IP_MASK(const QString& destination);

    // The records of the current scan, in arrival order.
    const QList<tunitdata>& Scanlist() const { return Scanlist_; }
    // Reply state, for the debug window and tests.
    tCMD ReceivedCMD() const { return static_cast<tCMD>(bReceivedCMD.load()); }
    tSubCMD ReceivedSubCMD() const { return static_cast<tSubCMD>(bReceivedSubCMD.load()); }

signals:
    // One line for the debug log (AddDebug).
    void DebugLine(const QString& line);
    // Two devices of this scan report the same address.
    void DuplicateAddress(const QString& text);

private:
    void AddDebug(const QString& text);
    bool SndCommand(const QString& ip, quint16 port, quint8 cmd, quint8 subcmd, const QByteArray& param);
    bool SndKeepAlive(const QString& ip, quint16 port);
    bool WaitForData(int timeout);
    bool Activate();
    bool ReadCommand(const char* name, quint8 sub, const QString& serialnb, QString& text);
    void TimerHolePunshingTimer();
    // Listener thread.
    void IdUDPServer1UDPRead(const QByteArray& datagram, quint64 generation);
    // User-interface thread.
    void ScanRecord(const tunitdata& unit, quint64 generation);
    QByteArray RecData() const;

    TUdpEndpoint endpoint_;
    QString bindIP_;
    QString vBroadcastIP;
    QString vLastIP;
    quint16 vLastPort = 0;
    mutable std::mutex dataMutex_;
    QByteArray GlobalRecData_;
    std::atomic<int> bReceivedCMD{tCMDNone};
    std::atomic<int> bReceivedSubCMD{tSubCMDNone};
    bool bTimeOutWaitForData = false;
    QTimer* TimerTimeout = nullptr;
    QTimer* TimerHolePunshing = nullptr;
    TOnScanList CallScan;
    QList<tunitdata> Scanlist_;
    QStringList scanIPs_;
    // Bumped by every activation and deactivation: records that the listener
    // posted before it are dropped.
    std::atomic<quint64> generation_{0};
};
