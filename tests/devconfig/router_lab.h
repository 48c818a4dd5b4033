#pragma once
// Test fixture of the device configuration tests: the test process moves into
// a network namespace of its own (the workstation), with one veth to a
// namespace running the simulated routers (lab/sim/devconfig_routers.py) and a
// second veth to a decoy namespace whose listener must never hear anything.
// Root only; everything is removed at exit.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class TRouterLab {
public:
    // Call from main() before any thread exists. False (with a reason) when the
    // lab cannot be built here (not root, no ip).
    bool Up(QString& reason);
    void Down();

    // A control request to the routers (or the decoy); the answer object.
    QJsonObject Control(const QJsonObject& request, bool decoy = false) const;
    void SetRouters(const QJsonArray& routers) const;
    // Datagrams the routers' (or the decoy's) socket received.
    QJsonArray Received(bool decoy = false) const;

    QString ClientAddress() const { return QStringLiteral("10.91.0.1"); }
    QString DecoyAddress() const { return QStringLiteral("10.92.0.1"); }
    QString RouterNamespace() const { return routerNs_; }

private:
    bool StartSim(const QString& ns, const QString& control, qint64& pid) const;

    QString routerNs_, decoyNs_, routerCtl_, decoyCtl_;
    qint64 routerPid_ = 0, decoyPid_ = 0;
};

// A router record for SetRouters.
QJsonObject Router(const QString& type, const QString& name, const QString& serial, const QString& ip,
                   const QString& firmware = QStringLiteral("Version 3.2.1 --"));

// The lab of this test program (set up by its main()), or nullptr with the
// reason in gSkip.
extern TRouterLab* gLab;
extern QString gSkip;
