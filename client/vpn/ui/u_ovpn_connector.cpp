/*
 * Builds the diagnostic window's widgets and wires each button to one engine operation or
 * service-control call. The constructor either adopts the caller's engine or creates its own, then
 * binds the public field references to that engine's fields, so a given engine must outlive the
 * window. Engine diagnostics arrive through the Diagnostic signal and are appended to the
 * read-only text area; the service status check and the two portal test buttons also write there,
 * while the other handlers log nothing themselves.
 */
#include "client/vpn/ui/u_ovpn_connector.h"

#include "client/config/U_parameter.h"
#include "client/servicectl/u_servicemanager.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Returns a given engine without owning it; otherwise creates one over Global and keeps it in
// owned_, which is already constructed because it is declared before engine_.
TOvpnConnector* engineOrNew(TOvpnConnector* given, std::unique_ptr<TOvpnConnector>& owned) {
    if (given)
        return given;
    owned = std::make_unique<TOvpnConnector>(Global);
    return owned.get();
}
} // namespace

// The reference members are initialized after engine_ by declaration order, so they bind to the
// chosen engine's fields.
TForm_ovpn_connector::TForm_ovpn_connector(TOvpnConnector* engine, QWidget* parent)
    : QWidget(parent), engine_(engineOrNew(engine, owned_)), ovpn_status(engine_->ovpn_status),
      CancelConnection(engine_->CancelConnection), VelnorConnected(engine_->VelnorConnected),
      VelnorServConnected(engine_->VelnorServConnected), ovpnPIDstr(engine_->ovpnPIDstr),
      ovpnERRNumstr(engine_->ovpnERRNumstr), ovpnERRMsgstr(engine_->ovpnERRMsgstr),
      VelnorServReceiveStr(engine_->VelnorServReceiveStr) {
    setWindowTitle(QStringLiteral("OpenVPN Connector"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);

    grid->addWidget(button(QStringLiteral("Connect"), &TForm_ovpn_connector::BtnConnectClick), 0, 0);
    grid->addWidget(button(QStringLiteral("Disconnect"), &TForm_ovpn_connector::BtnDisconnectClick), 0, 1);
    grid->addWidget(button(QStringLiteral("Hold Release"), &TForm_ovpn_connector::BtnHoldReleaseClick), 0, 2);
    grid->addWidget(button(QStringLiteral("State"), &TForm_ovpn_connector::BtnStateClick), 0, 3);
    grid->addWidget(button(QStringLiteral("State on"), &TForm_ovpn_connector::BtnStateOnClick), 0, 4);
    grid->addWidget(button(QStringLiteral("State off"), &TForm_ovpn_connector::BtnStateOffClick), 0, 5);
    grid->addWidget(button(QStringLiteral("Restart"), &TForm_ovpn_connector::BtnRestartClick), 0, 6);

    editFreeCmd_ = new QLineEdit(this);
    // The entry spans columns 0 to 4, leaving column 5 for its button, as in the HTTP row below.
    grid->addWidget(editFreeCmd_, 1, 0, 1, 5);
    grid->addWidget(button(QStringLiteral("Free cmd"), &TForm_ovpn_connector::BtnFreeCmdClick), 1, 5);

    editHttp_ = new QLineEdit(this);
    grid->addWidget(editHttp_, 2, 0, 1, 5);
    grid->addWidget(button(QStringLiteral("Velnor HTTP get"), &TForm_ovpn_connector::BtnVelnorHttpGetClick),
                    2, 5);
    grid->addWidget(button(QStringLiteral("Velnor HTTP set"), &TForm_ovpn_connector::BtnVelnorHttpSetClick),
                    2, 6);

    grid->addWidget(button(QStringLiteral("Status Service"), &TForm_ovpn_connector::BtnStatusServiceClick), 3,
                    0);
    grid->addWidget(button(QStringLiteral("Start Service"), &TForm_ovpn_connector::BtnStartServiceClick), 3,
                    1);
    grid->addWidget(button(QStringLiteral("Stop Service"), &TForm_ovpn_connector::BtnStopServiceClick), 3, 2);
    grid->addWidget(
        button(QStringLiteral("Start OpenVPN Service"), &TForm_ovpn_connector::BtnStartOpenVPNServiceClick),
        3, 3);
    grid->addWidget(
        button(QStringLiteral("Stop OpenVPN Service"), &TForm_ovpn_connector::BtnStopOpenVPNServiceClick), 3,
        4);
    grid->addWidget(button(QStringLiteral("Restart OpenVPN Service"),
                           &TForm_ovpn_connector::BtnRestartOpenVPNServiceClick),
                    3, 5);

    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(true);
    // Past 10000 lines the oldest are dropped from the top; stretch factor 1 gives the text area
    // all extra height.
    memo_->setMaximumBlockCount(10000);
    layout->addWidget(memo_, 1);
    resize(820, 520);

    // With this window as context, the connection ends when the window is destroyed.
    connect(engine_, &TOvpnConnector::Diagnostic, this, &TForm_ovpn_connector::addLine);
}

// Destroys a self-created engine through owned_; an engine given to the constructor is left to its
// owner.
TForm_ovpn_connector::~TForm_ovpn_connector() = default;

QPushButton* TForm_ovpn_connector::button(const QString& caption, void (TForm_ovpn_connector::*handler)()) {
    auto* b = new QPushButton(caption, this);
    // The caption doubles as object name, so a button can be looked up by its caption.
    b->setObjectName(caption);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
}

void TForm_ovpn_connector::addLine(const QString& line) {
    memo_->appendPlainText(line);
}

QString TForm_ovpn_connector::MemoText() const {
    return memo_->toPlainText();
}

QString TForm_ovpn_connector::openVpnServiceName() const {
    // The OpenVPN service's name is the fixed base name followed by the application name.
    return QLatin1String(kOpenVPNServiceBaseName) + Global.ApplicationName;
}

void TForm_ovpn_connector::BtnConnectClick() {
    engine_->ConnectToVelnorServ();
}

void TForm_ovpn_connector::BtnDisconnectClick() {
    engine_->DisconnectFromVelnorServ();
}

void TForm_ovpn_connector::BtnHoldReleaseClick() {
    engine_->OMan_HoldRelease();
}

void TForm_ovpn_connector::BtnStateClick() {
    engine_->OMan_State();
}

void TForm_ovpn_connector::BtnStateOnClick() {
    engine_->OMan_State_On();
}

void TForm_ovpn_connector::BtnStateOffClick() {
    engine_->OMan_State_Off();
}

void TForm_ovpn_connector::BtnRestartClick() {
    // The Restart button sends OMan_SigHUP to the engine; it does not restart a service.
    engine_->OMan_SigHUP();
}

void TForm_ovpn_connector::BtnFreeCmdClick() {
    // The free text goes to the engine exactly as typed; the returned value is not shown.
    engine_->SendCommandMgmConOvpn(editFreeCmd_->text());
}

void TForm_ovpn_connector::BtnVelnorHttpGetClick() {
    QString ret;
    // The entry's text is appended to "getinfo.php?" as typed; on failure only the prefix line is
    // logged, with no reply.
    if (engine_->Send2Velnor(QStringLiteral("getinfo.php?") + editHttp_->text(), ret))
        addLine(QStringLiteral("Velnor GetCommand OK: ") + ret);
    else
        addLine(QStringLiteral("Velnor GetCommand NOT OK: "));
}

void TForm_ovpn_connector::BtnVelnorHttpSetClick() {
    QString ret;
    if (engine_->Send2Velnor(QStringLiteral("setinfo.php?") + editHttp_->text(), ret))
        addLine(QStringLiteral("Velnor SetCommand OK: ") + ret);
    else
        addLine(QStringLiteral("Velnor SetCommand NOT OK: "));
}

void TForm_ovpn_connector::BtnStatusServiceClick() {
    // Checks only the client's own service, not the OpenVPN one.
    const bool running = ServiceIsRunning(QString(), Global.ServiceName);
    addLine(Global.ServiceName +
            (running ? QStringLiteral(" Service Running") : QStringLiteral(" Service not Running")));
}

void TForm_ovpn_connector::BtnStartServiceClick() {
    // Start, stop and restart ignore the result and log nothing; the status button is the way to
    // check afterwards.
    ServiceStartAndWait(QString(), Global.ServiceName);
}

void TForm_ovpn_connector::BtnStopServiceClick() {
    ServiceStopAndWait(QString(), Global.ServiceName);
}

void TForm_ovpn_connector::BtnStartOpenVPNServiceClick() {
    ServiceStartAndWait(QString(), openVpnServiceName());
}

void TForm_ovpn_connector::BtnStopOpenVPNServiceClick() {
    ServiceStopAndWait(QString(), openVpnServiceName());
}

void TForm_ovpn_connector::BtnRestartOpenVPNServiceClick() {
    ServiceRestart(QString(), openVpnServiceName());
}
