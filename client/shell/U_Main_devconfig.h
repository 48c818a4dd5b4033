#pragma once
// What the device configuration wizard uses of the main window: its message
// boxes, the configuration store, the portal page and the log.

#include "client/devconfig/u_config_unit.h"

class TForm_Main;
class TMainConnections;

class TConfigUnitHost : public IConfigUnitHost {
public:
    explicit TConfigUnitHost(TForm_Main& main) : main_(main) {}
    // The portal browser exists once the main window's connections are made.
    void SetConnections(TMainConnections* connections) { connections_ = connections; }

    void ErrorMessages(const QString& text) override;
    void WarningMessages(const QString& text) override;
    void SaveConfiguration() override;
    void RunPageScript(const QString& script) override;
    void OpenDataFolder() override;
    void Log(const QString& line) override;

private:
    TForm_Main& main_;
    TMainConnections* connections_ = nullptr;
};
