#pragma once
// The service object: its lifecycle handlers and their order, how it
// finds its installed folder and the client's configuration key, and the
// command interface it owns.
//
//   ServiceStart: the three logs, GetProgramSettings, the command interface on
//                 127.0.0.1:7800, then TimerAfterStart (1000 ms) -> bridge Init
//   ServiceStop:  "service stopping", a running bridge stopped, "service
//                 stopped", the three logs closed
//
// Runs on the main thread; the program's signal handling calls ServiceStop there.

#include "service/host/bridge_port.h"
#include "service/host/command_server.h"
#include "service/host/route_runner.h"
#include "service/host/usb_attach.h"
#include "shared/U_log.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class TForm_L2ovL3;

class TVelnorservice : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kCommandPort = 7800;
    static constexpr int kTimerAfterStartMs = 1000;

    // ServiceCreate runs here. The port is 7800, where the client looks for the
    // service; in-process tests pass 0 (any free port).
    explicit TVelnorservice(TForm_L2ovL3& bridge, quint16 commandPort = kCommandPort,
                            QObject* parent = nullptr);
    ~TVelnorservice() override;

    void ServiceCreate();
    // False when the command interface could not listen; error says why. A
    // missing configuration key is not an error: the service runs without the
    // command interface.
    bool ServiceStart(QString* error = nullptr);
    void ServiceStop();
    void ServiceBeforeUninstall();

    QString Servicename;
    QString ServicePrgPath;
    QString ServiceRegPath;

    TCommandServer* CMDIf() const { return cmdIf_.get(); }
    QTimer TimerAfterStart;
    ulog::TLog& Log() { return log_; }

    QString GetServiceProgrammPath();
    QString GetServiceRegistryPath();
    bool GetRegistryInfo(const QString& _regpath);
    bool GetProgramSettings();

    static QString DefaultRegPath() { return QStringLiteral("\\Software\\Quenlar\\Dravik"); }

signals:
    void bridgeInitialized();

private slots:
    void TimerAfterStartTimer();

private:
    void log(const QString& text) { log_.LogAdd(text, true); }

    TForm_L2ovL3& bridge_;
    TL2ovL3Port bridgePort_;
    TSpawnRouteRunner routeRunner_;
    ulog::TLog log_{ulog::Flavor::Service};
    std::unique_ptr<usbcmd::TUsbAttach> usb_; // outlives the command interface that uses it
    std::unique_ptr<TCommandServer> cmdIf_;
    quint16 commandPort_;
};
