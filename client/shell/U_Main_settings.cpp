// The main window's "Settings" button: the modal settings dialog and what the
// main window refreshes after "OK".

#include "client/config/U_parameter.h"
#include "client/settings/gui/U_settings.h"
#include "client/shell/U_Main.h"

void TForm_Main::Velnor1Click() {
    // The virtual COM settings are kept from before the dialog. The port is reopened only when
    // "OK" actually changed them.
    const tVCOMSet before1 = Global.VCOM1;
    const tVCOMSet before2 = Global.VCOM2;
    if (forms_.Form_settings->Execute() != QDialog::Accepted)
        return;
    // The proxy authentication count starts again at zero, because the dialog may have changed the
    // proxy credentials.
    bs_->BrowserProxyAuthCount = 0;
    SetCBXWithServerlist();
    SetSelectedServerIndex();
    if (settings::VcomSettingsChanged(before1, before2, Global.VCOM1, Global.VCOM2)) {
        LogAdd(QStringLiteral("VCOM: [Velnor1Click], the virtual COM settings changed"));
        OpenVCOM_Port();
    }
}

settings::TMessageSink TForm_Main::SettingsMessages() {
    // Error goes to ErrorMessages, and every other kind goes to WarningMessages.
    return [this](settings::TMessageKind kind, const QString& text) {
        if (kind == settings::TMessageKind::Error)
            ErrorMessages(text);
        else
            WarningMessages(text);
    };
}
