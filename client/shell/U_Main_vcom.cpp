// Virtual COM over LAN in the main window: the controller with the configured
// settings, the ports created at start-up and on request, deleted at exit, and
// the connection calls of the portal exchange.
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/portal/device_services.h"
#include "client/shell/U_Main.h"
#include "client/shell/status_display.h"
#include "client/vcom/U_vcomlan.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// Builds a fresh settings value from Global on every call, so each caller gets the values as they
// stand at that moment.
vcom::TVcomSettings VcomSettings() {
    vcom::TVcomSettings s;
    s.folder = Global.ApplicationDataPath;
    s.BindAll = Global.BindAll;
    s.LocalIP = Global.LocalIP;
    s.TreiberMulti = Global.TreiberMulti;
    s.VCOM_overwrite_connection = Global.VCOM_overwrite_connection;
    s.ApplDebug = Global.ApplDebug;
    s.ApplDebugMaxLines = Global.ApplDebugMaxLines;
    s.VCOM2_present = Global.VCOM2.present;
    // Channel 0 takes the first port's values and channel 1 the second's. The brace order must
    // follow the member order of the channel type.
    s.channel[0] = {Global.TCPNODELAY1,    Global.VCOM1_WIRING,    Global.VCOM1_WIRE_DTR,
                    Global.VCOM1_WIRE_RTS, Global.VCOM1_WIRE_OUT1, Global.VCOM1_WIRE_OUT2};
    s.channel[1] = {Global.TCPNODELAY2,    Global.VCOM2_WIRING,    Global.VCOM2_WIRE_DTR,
                    Global.VCOM2_WIRE_RTS, Global.VCOM2_WIRE_OUT1, Global.VCOM2_WIRE_OUT2};
    return s;
}

// The controller as the portal exchange drives it.
class TVcomController : public IVcomController {
public:
    // Keeps a reference to the lan object it drives and does not own it.
    explicit TVcomController(vcom::TVcomLan& lan) : lan_(lan) {}
    // Stores the portal's device address and both channels in VClient; ch1 fills slot 0 and ch2
    // fills slot 1. active is inverted into inactive, so a channel with active=false is marked
    // inactive.
    void SetChannels(const TChannel& ch1, const TChannel& ch2, const QString& deviceAddress) override {
        lan_.VClient.IP = deviceAddress;
        lan_.VClient.IP_DNS = false;
        const TChannel* chs[2] = {&ch1, &ch2};
        for (std::size_t i = 0; i < 2; ++i) {
            lan_.VClient.COM[i].TCPPort = chs[i]->tcpPort;
            lan_.VClient.COM[i].VCOMName = chs[i]->com;
            lan_.VClient.COM[i].inactive = !chs[i]->active;
        }
    }
    bool TCP_ConnectionOK1() const override { return lan_.TCP_ConnectionOK1(); }
    bool TCP_ConnectionOK2() const override { return lan_.TCP_ConnectionOK2(); }
    // The settings of the moment (the settings dialog may have changed them).
    void TCP_Connect1() override {
        lan_.SetSettings(VcomSettings());
        lan_.TCP_Connect1();
    }
    void TCP_Connect2() override {
        lan_.SetSettings(VcomSettings());
        lan_.TCP_Connect2();
    }
    void TCP_DisConnect1() override { lan_.TCP_DisConnect1(); }
    void TCP_DisConnect2() override { lan_.TCP_DisConnect2(); }

private:
    vcom::TVcomLan& lan_;
};

} // namespace

// Routes the lan object's errors, yes/no questions and log lines to the main window.
class TForm_Main::TVcomHost : public vcom::IVcomHost {
public:
    explicit TVcomHost(TForm_Main& main) : main_(main) {}
    void ErrorMessages(const QString& text) override { main_.ErrorMessages(text); }
    // The question goes to the log on one line (CRLF becomes a space) and to a modal warning box
    // with normal line breaks. Any answer other than Yes returns false.
    bool AskYesNo(const QString& text) override {
        main_.LogAdd(QStringLiteral("MESSAGE: [Question], ") +
                     QString(text).replace(QLatin1String("\r\n"), QLatin1String(" ")));
        QMessageBox box(QMessageBox::Warning,
                        QStringLiteral("Message from ") + QApplication::applicationName(),
                        QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")),
                        QMessageBox::Yes | QMessageBox::No, &main_);
        box.setObjectName(QStringLiteral("VcomOverwriteQuestion"));
        return box.exec() == QMessageBox::Yes;
    }
    void Log(const QString& line) override { main_.LogAdd(line); }

private:
    TForm_Main& main_;
};

// The order matters: the lan object takes a reference to the host, and the controller takes a
// reference to the lan object.
void TForm_Main::BuildVcom() {
    vcomHost_ = std::make_shared<TVcomHost>(*this);
    vcomLan_ = std::make_shared<vcom::TVcomLan>(*vcomHost_, VcomSettings());
    vcom_ = std::make_unique<TVcomController>(*vcomLan_);
}

// Null until BuildVcom has run.
vcom::TVcomLan* TForm_Main::VcomLan() const {
    return vcomLan_.get();
}

// Pushes the current settings and logs both ports. For example, an inactive COM1 adds "
// (inactive)", and VCOM2.present false adds " (not present)" at the end.
void TForm_Main::VCOMLanSettings() {
    vcomLan_->SetSettings(VcomSettings());
    LogAdd(QStringLiteral("VCOM: [VCOMLanSettings], COM1=") + Global.VCOM1.com +
           (Global.VCOM1.inactive ? QStringLiteral(" (inactive)") : QString()) + QStringLiteral(" port ") +
           Global.VCOM1.port + QStringLiteral(", COM2=") + Global.VCOM2.com +
           (Global.VCOM2.inactive ? QStringLiteral(" (inactive)") : QString()) + QStringLiteral(" port ") +
           Global.VCOM2.port + (Global.VCOM2.present ? QString() : QStringLiteral(" (not present)")));
}

void TForm_Main::OpenVCOM_Port() {
    vcomLan_->SetSettings(VcomSettings());
    // The pauses let the ports settle after they went away and after they came
    // up. With no port to remove or create there is nothing to wait for, and
    // the start-up goes on at once (a connect from the command line or the
    // portal's page would otherwise run inside these waits).
    if (DeleteVCOM_Ports())
        Delay(2000);
    // Both slots get the configured name, port and inactive flag, including ports that are not
    // opened below.
    const tVCOMSet* sets[2] = {&Global.VCOM1, &Global.VCOM2};
    for (std::size_t i = 0; i < 2; ++i) {
        vcomLan_->VClient.COM[i].VCOMName = sets[i]->com;
        vcomLan_->VClient.COM[i].TCPPort = sets[i]->port;
        vcomLan_->VClient.COM[i].inactive = sets[i]->inactive;
    }
    const bool open1 = !Global.VCOM1.inactive;
    // The second port opens only when it is active and present. With VCOM2.present false, only
    // port 1 is opened.
    const bool open2 = !Global.VCOM2.inactive && Global.VCOM2.present;
    if (open1)
        vcomLan_->VP_OpenPort1(Global.VCOM1.com);
    if (open2)
        vcomLan_->VP_OpenPort2(Global.VCOM2.com);
    // Both port links are logged whether or not the ports were opened.
    LogAdd(QStringLiteral("VCOM: [OpenVCOM_Port], ") + vcomLan_->PortLink(1) + QLatin1Char(' ') +
           vcomLan_->PortLink(2));
    if (open1 || open2)
        Delay(1000);
}

// Cleans up each of channels 1 and 2 that has a created port. Returns true if at least one was
// removed, which OpenVCOM_Port uses to decide on its 2-second wait.
bool TForm_Main::DeleteVCOM_Ports() {
    bool deleted = false;
    for (int ch = 1; ch <= 2; ++ch)
        if (vcomLan_->PortCreated(ch)) {
            vcomLan_->VP_Clean_up(ch);
            deleted = true;
        }
    return deleted;
}

// Green and Red map to the matching status colours. Normal and any other value fall through to
// kClBtnFace, the default panel face.
int TForm_Main::VcomPanelColour(int ch) const {
    switch (vcomLan_->Colour(ch)) {
    case vcom::TPortColour::Green:
        return status::kClGreen;
    case vcom::TPortColour::Red:
        return status::kClRed;
    case vcom::TPortColour::Normal:
        break;
    }
    return status::kClBtnFace;
}
