/*
 * Relays the device configuration wizard's requests. Messages and log lines go to the main window,
 * saving goes to the global configuration store, and the data folder opens in the desktop's file
 * handler.
 */
#include "client/shell/U_Main_devconfig.h"

#include "client/browser/gui/portal_browser.h"
#include "client/config/U_parameter.h"
#include "client/shell/U_Main.h"
#include "client/shell/U_Main_portal.h"

#include <QDesktopServices>
#include <QUrl>

void TConfigUnitHost::ErrorMessages(const QString& text) {
    main_.ErrorMessages(text);
}

void TConfigUnitHost::WarningMessages(const QString& text) {
    main_.WarningMessages(text);
}

void TConfigUnitHost::SaveConfiguration() {
    ::SaveConfiguration();
}

// Scripts are dropped until SetConnections has run and the portal browser exists.
void TConfigUnitHost::RunPageScript(const QString& script) {
    if (connections_ != nullptr && connections_->Browser().Exists())
        connections_->Browser().RunScript(script);
}

void TConfigUnitHost::OpenDataFolder() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Global.ApplicationDataPath));
}

void TConfigUnitHost::Log(const QString& line) {
    main_.LogAdd(line);
}
