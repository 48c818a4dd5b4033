/*
 * Builds the main window and routes its commands. The constructor wires the timers, the portal
 * exchange, the widgets, the menus and the tray, then runs FormCreate once all of them exist. The
 * timers are set up as repeating, but the shown handlers stop their own timer on entry and re-arm
 * it through RearmUnlessClosing, so nothing fires again once st_.Closeinprogress is set. Commands
 * reach the other windows through forms_, which AttachForms fills after construction. They reach
 * the connection flow and the portal browser through the flow_ and browser_ seams, which may still
 * be null and are checked.
 */
#include "client/shell/U_Main.h"

#include "client/browser/gui/TFormProgress.h"
#include "client/config/U_parameter.h"
#include "client/connection/reachability.h"
#include "client/devconfig/gui/TForm_Config_Unit.h"
#include "client/netinfo/gui/TForm_Networkinfo.h"
#include "client/portal/velnor_exchange.h"
#include "client/shell/U_Info.h"
#include "client/shell/U_StatusBar.h"
#include "client/shell/U_Windows.h"
#include "client/vcom/gui/TForm_VCOM.h"
#include "client/vpn/ovpn_connector.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

TForm_Main::TForm_Main(const QStringList& args, QWidget* parent)
    : QMainWindow(parent), log_(ulog::Flavor::Client), timeout_(this) {
    setObjectName(QStringLiteral("TForm_Main"));
    // The switch is a callable rather than a fixed flag, so it reads Global.extended_logging
    // whenever it is invoked, not once here.
    log_.SetEnableSwitch([] { return Global.extended_logging; });
    // reach_ reports errors through ErrorMessages and log lines through LogAdd. Its Qt parent is
    // this window, which deletes it.
    reach_ = new TReachability(
        timeout_, [this](const QString& text) { ErrorMessages(text); },
        [this](const QString& line) { LogAdd(line); }, this);
    BuildTimers();
    BuildExchange();
    BuildWindow();
    // BuildMenus attaches the menu to BtnSysInfo_, so it must run after BuildWindow has created
    // that button.
    BuildMenus();
    BuildTray();
    // FormCreate comes last because it may use any widget, timer or controller built above.
    FormCreate(args);
}

TForm_Main::~TForm_Main() {
    // Runs before the QMainWindow destructor deletes the child widgets, so the browser view is
    // released while the window is still whole.
    DestroyBrowser();
}

void TForm_Main::SetBrowserIntegration(IBrowserIntegration* browser) {
    browser_ = browser;
    // A null browser falls back to the window's own flags, so bs_ is never null.
    bs_ = browser_ ? &browser_->State() : &ownBrowserState_;
}

void TForm_Main::AttachForms(const TClientForms& forms) {
    forms_ = forms;
    // The cancel handler looks up flow_ when clicked, not when attached, so a flow set after
    // AttachForms is still reached. While flow_ is null, Cancel does nothing.
    if (forms_.FormProgress)
        forms_.FormProgress->onCancel = [this] {
            if (flow_)
                flow_->CancelConnect();
        };
}

// ---------------------------------------------------------------------------
// Construction

void TForm_Main::BuildTimers() {
    // Intervals are in milliseconds; for example TimerStatus with 1000 ticks once a second while
    // running. setInterval does not start any timer.
    struct TimerDef {
        QTimer* timer;
        int interval;
    };
    const TimerDef timers[] = {
        {&TimerStart, 500},
        {&TimerInitChromium, 300},
        {&TimerStatus, 1000},
        {&TimerConnectStateMachine, 1000},
        {&TimerConnect2VPN_V2, 1000},
        {&TimerDisConnect2VPN_V2, 100},
        {&TimerVelnor, 2000},
        {&TimerGetSetVelnorInfo, 2000},
        {&TimerConnectUoIP, 1000},
        {&TimerDisConnectUoIP, 1000},
        {&TimerDisConnectAllUoIP, 500},
        {&TimerConnectVCOMLan, 1000},
        {&TimerDisConnectVCOMLan, 1000},
    };
    for (const TimerDef& t : timers) {
        t.timer->setParent(this);
        t.timer->setInterval(t.interval);
        // The timers repeat, but a handler that stops its timer and restarts it at the end
        // measures the next interval from the end of its work. A slow tick therefore never builds
        // up a backlog.
        t.timer->setSingleShot(false);
    }
    connect(&TimerStart, &QTimer::timeout, this, &TForm_Main::TimerStartTimer);
    connect(&TimerInitChromium, &QTimer::timeout, this, &TForm_Main::TimerInitChromiumTimer);
    connect(&TimerStatus, &QTimer::timeout, this, &TForm_Main::TimerStatusTimer);
    connect(&TimerConnectStateMachine, &QTimer::timeout, this, &TForm_Main::TimerConnectStateMachineTimer);
    connect(&TimerConnect2VPN_V2, &QTimer::timeout, this, &TForm_Main::TimerConnect2VPN_V2Timer);
    connect(&TimerDisConnect2VPN_V2, &QTimer::timeout, this, &TForm_Main::TimerDisConnect2VPN_V2Timer);
    // The portal exchange and the device service timers (U_Main_exchange.cpp).
    connect(&TimerVelnor, &QTimer::timeout, this, &TForm_Main::TimerVelnorTimer);
    connect(&TimerGetSetVelnorInfo, &QTimer::timeout, this, &TForm_Main::TimerGetSetVelnorInfoTimer);
    // Each device timer is paired with the TVelnorExchange member that DeviceServiceTimer calls
    // after disabling that timer.
    const std::pair<QTimer*, void (TVelnorExchange::*)()> deviceTimers[] = {
        {&TimerConnectUoIP, &TVelnorExchange::TimerConnectUoIP},
        {&TimerDisConnectUoIP, &TVelnorExchange::TimerDisConnectUoIP},
        {&TimerDisConnectAllUoIP, &TVelnorExchange::TimerDisConnectAllUoIP},
        {&TimerConnectVCOMLan, &TVelnorExchange::TimerConnectVCOMLan},
        {&TimerDisConnectVCOMLan, &TVelnorExchange::TimerDisConnectVCOMLan},
    };
    for (const auto& t : deviceTimers) {
        // Named copies: clang before 16 cannot capture structured bindings.
        QTimer* timer = t.first;
        const auto handler = t.second;
        connect(timer, &QTimer::timeout, this,
                [this, timer, handler] { DeviceServiceTimer(*timer, handler); });
    }
}

void TForm_Main::BuildWindow() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Central"));
    setCentralWidget(central);

    // ---- top bar: commands and the server list ----
    TopBar_ = new QWidget(central);
    TopBar_->setObjectName(QStringLiteral("TopBar"));
    TopBar_->setAttribute(Qt::WA_StyledBackground, true);
    TopBar_->setStyleSheet(QStringLiteral(
        "#TopBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfbfc, stop:1 #eceef1);"
        " border-bottom: 1px solid #c9ccd1; }"));
    // Each command's hint is its caption without the mnemonic; it is the
    // button's tooltip and its accessible name, so that a button that shows
    // only its icon still has a name.
    auto button = [this](const QString& text, const char* name, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(TopBar_);
        b->setText(text);
        b->setObjectName(QString::fromLatin1(name));
        const QString hint = QString(text).remove(QLatin1Char('&'));
        if (!hint.isEmpty()) {
            b->setToolTip(hint);
            b->setAccessibleName(hint);
        }
        if (icon != QStyle::SP_CustomBase) {
            b->setIcon(style()->standardIcon(icon));
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        b->setAutoRaise(true);
        // TabFocus keeps a mouse click from moving keyboard focus onto the button.
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    BtnExit_ = button(QStringLiteral("E&xit program"), "BtnExit", QStyle::SP_DialogCloseButton);
    BtnSettings_ = button(QStringLiteral("Settings"), "BtnSettings", QStyle::SP_FileDialogDetailedView);
    BtnSysInfo_ = button(QStringLiteral("S&ysteminformation"), "BtnSystemInformation",
                         QStyle::SP_MessageBoxInformation);
    Cbx_Serverlist = new QComboBox(TopBar_);
    Cbx_Serverlist->setObjectName(QStringLiteral("Cbx_Serverlist"));
    Cbx_Serverlist->setToolTip(QStringLiteral("Select server"));
    Cbx_Serverlist->setMinimumWidth(150);
    Cbx_Serverlist->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Cbx_Serverlist->setMinimumContentsLength(14);
    auto* serverLabel = new QLabel(QStringLiteral("Server:"), TopBar_);
    ImgSecure_ = new QLabel(TopBar_);
    ImgSecure_->setObjectName(QStringLiteral("ImgSecure"));
    ImgUnsecure_ = new QLabel(TopBar_);
    ImgUnsecure_->setObjectName(QStringLiteral("ImgUnsecure"));
    // Both padlocks start hidden; ShowPadlock shows at most one of them.
    for (QLabel* l : {ImgSecure_, ImgUnsecure_}) {
        l->setFixedSize(24, 24);
        l->setScaledContents(true);
        l->hide();
    }
    ImgUnsecure_->setCursor(Qt::PointingHandCursor);
    // The filter lets eventFilter turn a left click on the open padlock into the trust question.
    ImgUnsecure_->installEventFilter(this);
    BtnShowUSB_ = button(QStringLiteral("Show USB-over-IP"), "BtnShowUSB", QStyle::SP_CustomBase);
    BtnShowVCOM_ = button(QStringLiteral("Show VCOM-LAN status"), "BtnShowVCOM", QStyle::SP_CustomBase);
    BtnScanDevices_ =
        button(QStringLiteral("Configure/Scan devices"), "BtnScanDevices", QStyle::SP_CustomBase);
    BtnConnectV2_ = button(QStringLiteral("1"), "BtnConnectV2", QStyle::SP_CustomBase);
    BtnDisconnectV2_ = button(QStringLiteral("0"), "BtnDisconnectV2", QStyle::SP_CustomBase);
    BtnLogoutDummy_ = button(QStringLiteral("-1"), "BtnLogoutDummy", QStyle::SP_CustomBase);
    // An empty caption yields an empty hint, so the button above got no accessible name; the next
    // line supplies one.
    BtnReload_ = button(QString(), "BtnReload", QStyle::SP_BrowserReload);
    BtnReload_->setAccessibleName(QStringLiteral("Show the VPN engine's diagnostic window"));
    // These buttons start hidden; their click handlers below are connected all the same.
    for (QToolButton* hidden : {BtnConnectV2_, BtnDisconnectV2_, BtnLogoutDummy_, BtnReload_})
        hidden->hide();

    auto* top = new QHBoxLayout(TopBar_);
    top->setContentsMargins(4, 4, 4, 4);
    top->setSpacing(2);
    top->addWidget(BtnExit_);
    top->addWidget(BtnSettings_);
    top->addWidget(BtnSysInfo_);
    auto separator = [this] {
        auto* line = new QFrame(TopBar_);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    top->addWidget(separator());
    top->addWidget(serverLabel);
    top->addWidget(Cbx_Serverlist);
    top->addWidget(ImgSecure_);
    top->addWidget(ImgUnsecure_);
    // The stretch pushes the following buttons to the right edge of the bar.
    top->addStretch(1);
    top->addWidget(BtnConnectV2_);
    top->addWidget(BtnDisconnectV2_);
    top->addWidget(BtnLogoutDummy_);
    top->addWidget(BtnReload_);
    top->addWidget(BtnShowUSB_);
    top->addWidget(BtnShowVCOM_);
    top->addWidget(BtnScanDevices_);

    // ---- page control: information page and browser page, tabs hidden ----
    PageControl_ = new QStackedWidget(central);
    PageControl_->setObjectName(QStringLiteral("PageControl"));
    PageInformation_ = new QWidget(PageControl_);
    PageInformation_->setObjectName(QStringLiteral("PageInformation"));
    PnlInformation_ = new QLabel(PageInformation_);
    PnlInformation_->setObjectName(QStringLiteral("PnlInformation"));
    PnlInformation_->setAlignment(Qt::AlignCenter);
    PnlInformation_->setWordWrap(true);
    QFont big = PnlInformation_->font();
    // Six points larger than the label's inherited font, and bold.
    big.setPointSizeF(big.pointSizeF() + 6);
    big.setBold(true);
    PnlInformation_->setFont(big);
    ImgLogo_ = new QLabel(PageInformation_);
    ImgLogo_->setObjectName(QStringLiteral("ImgLogo"));
    ImgLogo_->setAlignment(Qt::AlignCenter);
    auto* info = new QVBoxLayout(PageInformation_);
    info->addStretch(1);
    info->addWidget(PnlInformation_);
    info->addSpacing(20);
    info->addWidget(ImgLogo_);
    info->addStretch(2);
    PageBrowser_ = new QWidget(PageControl_);
    PageBrowser_->setObjectName(QStringLiteral("PageBrowser"));
    auto* browserLayout = new QVBoxLayout(PageBrowser_);
    // Zero margins so that whatever is put into this initially empty layout fills the page.
    browserLayout->setContentsMargins(0, 0, 0, 0);
    PageControl_->addWidget(PageInformation_);
    PageControl_->addWidget(PageBrowser_);
    // The browser page is current from the start; ShowBrowserPage returns to it.
    PageControl_->setCurrentWidget(PageBrowser_);

    // ---- status line with its progress bar, and the status bar ----
    auto* statusRow = new QWidget(central);
    statusRow->setObjectName(QStringLiteral("StatusRow"));
    StatusLine_ = new QLabel(statusRow);
    StatusLine_->setObjectName(QStringLiteral("StatusLine"));
    ProgressBar_ = new QProgressBar(statusRow);
    ProgressBar_->setObjectName(QStringLiteral("ProgressBar"));
    // The bar runs from 0 to status::kProgressMax; values outside are clamped by QProgressBar.
    ProgressBar_->setRange(0, status::kProgressMax);
    ProgressBar_->setValue(0);
    ProgressBar_->setTextVisible(false);
    ProgressBar_->setFixedSize(120, 12);
    auto* row = new QHBoxLayout(statusRow);
    row->setContentsMargins(8, 3, 8, 2);
    row->addWidget(StatusLine_, 1);
    row->addWidget(ProgressBar_);
    StatusBar_ = new TStatusPanels(central);
    // Panel indices are shared with other code: panel 3 takes the download text
    // (SetDownloadStatusText), and panel 4 holds a fixed text.
    StatusBar_->SetPanelDrawn(0, true);
    for (int i : {2, 4, 5, 6}) {
        StatusBar_->SetPanelDrawn(i, true);
        StatusBar_->SetPanelCentred(i, true);
    }
    StatusBar_->SetPanelText(4, QLatin1String(status::kBrixlanePanelText));
    connect(StatusBar_, &TStatusPanels::PanelClicked, this, &TForm_Main::StatusBarClick);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TopBar_);
    // Stretch 1 gives all spare height to the page control; the bars keep their size.
    layout->addWidget(PageControl_, 1);
    layout->addWidget(statusRow);
    layout->addWidget(StatusBar_);

    // ---- commands ----
    connect(BtnExit_, &QToolButton::clicked, this, &TForm_Main::Beende1Click);
    connect(BtnSettings_, &QToolButton::clicked, this, &TForm_Main::Velnor1Click);
    // activated is emitted only for a choice made by the user, not for setCurrentIndex from code.
    // ServerChosenInList therefore marks a user's pick before the change is handled.
    connect(Cbx_Serverlist, &QComboBox::activated, this, [this](int) {
        st_.ServerChosenInList = true;
        Cbx_ServerlistChange();
    });
    connect(BtnShowUSB_, &QToolButton::clicked, this, [this] { ShowUsbOverIpWindow(); });
    // Both commands dereference forms_, so they require AttachForms to have run.
    connect(BtnShowVCOM_, &QToolButton::clicked, this, [this] { forms_.Form_VCOM->ShowVCOM(); });
    connect(BtnScanDevices_, &QToolButton::clicked, this, [this] { forms_.Form_Config_Unit->ScanDevices(); });
    // The hidden diagnostic commands do nothing while no flow or browser is plugged in.
    connect(BtnConnectV2_, &QToolButton::clicked, this, [this] {
        if (flow_)
            flow_->Connect2VPN_V2(true);
    });
    connect(BtnDisconnectV2_, &QToolButton::clicked, this, [this] {
        if (flow_)
            flow_->Connect2VPN_V2(false);
    });
    connect(BtnLogoutDummy_, &QToolButton::clicked, this, [this] {
        if (browser_)
            browser_->LoadPortalDummy();
    });
    connect(BtnReload_, &QToolButton::clicked, this, &TForm_Main::ShowDiagnosticWindow);

    // ---- keyboard ----
    auto* altD = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_D), this);
    altD->setContext(Qt::WindowShortcut);
    connect(altD, &QShortcut::activated, this, &TForm_Main::ShowDiagnosticWindow);
    // A shortcut with no connected slot still consumes its key, so Alt+C reaches no widget of this
    // window.
    auto* altC = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this); // swallowed
    altC->setContext(Qt::WindowShortcut);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WindowShortcut);
    // WindowShortcut makes F5 work whenever any widget of this window has focus, including the
    // browser view.
    connect(f5, &QShortcut::activated, this, &TForm_Main::ReloadBrowser);

    // The initial size is larger than the minimum, so the user can shrink the window down to 800
    // by 560.
    resize(1016, 720);
    setMinimumSize(800, 560);
}

void TForm_Main::BuildMenus() {
    MenuSysInfo_ = new QMenu(this);
    MenuSysInfo_->setObjectName(QStringLiteral("MenuSystemInformation"));
    MenuSysInfo_->addAction(QStringLiteral("&Info"), this, &TForm_Main::ShowInfoWindow);
    MenuSysInfo_->addAction(QStringLiteral("Networkinformation"), this, [this] { ShowNetworkinfo(); });
    ActCheckUpdates_ =
        MenuSysInfo_->addAction(QStringLiteral("Check for Updates"), this, &TForm_Main::CheckUpdatesClick);
    MenuSysInfo_->addAction(QStringLiteral("Open Data Directory"), this, &TForm_Main::OpenDataDirectory);
    MenuSysInfo_->addAction(QStringLiteral("Create Supportinformation"), this,
                            &TForm_Main::CreateSupportinformation1Click);
    BtnSysInfo_->setMenu(MenuSysInfo_);
    // InstantPopup opens the menu on the first click; the button has no action of its own.
    BtnSysInfo_->setPopupMode(QToolButton::InstantPopup);
}

void TForm_Main::BuildTray() {
    // The icon and its menu are prepared here but not made visible.
    TrayIcon_ = new QSystemTrayIcon(this);
    TrayIcon_->setObjectName(QStringLiteral("TrayIcon"));
    TrayMenu_ = new QMenu(this);
    TrayMenu_->addAction(QStringLiteral("Networkinformation"), this, [this] { ShowNetworkinfo(); });
    TrayMenu_->addSeparator();
    // Exit goes through close() and thus the window's close handling, as the exit button does.
    TrayMenu_->addAction(QStringLiteral("Exit"), this, [this] { close(); });
    TrayIcon_->setContextMenu(TrayMenu_);
}

// ---------------------------------------------------------------------------
// User commands

void TForm_Main::Beende1Click() {
    // A second exit request during shutdown is ignored.
    if (st_.Closeinprogress)
        return;
    close();
}

void TForm_Main::ShowInfoWindow() {
    // The values are collected on every call, so the window shows the current settings, not those
    // at start-up.
    TForm_Info::TInfo info;
    info.applicationTitle = QApplication::applicationName();
    info.applicationColor = Global.ApplicationColor;
    info.installedMode = Global.InstalledMode;
    info.programFolder = programFolder_;
    forms_.Form_Info->ShowInfo(info);
}

// The network viewer is not modal: it stays open beside the main window.
void TForm_Main::ShowNetworkinfo() {
    forms_.Form_Networkinfo->show();
    forms_.Form_Networkinfo->raise();
    forms_.Form_Networkinfo->activateWindow();
}

void TForm_Main::OpenDataDirectory() {
    // The directory opens in the desktop's file manager; a failure is not reported.
    QDesktopServices::openUrl(QUrl::fromLocalFile(Global.ApplicationDataPath));
}

void TForm_Main::ShowDiagnosticWindow() {
    // The engine's diagnostic window may be absent; then Alt+D and the hidden button do nothing.
    if (!forms_.Form_ovpn_connector)
        return;
    forms_.Form_ovpn_connector->show();
    forms_.Form_ovpn_connector->raise();
    forms_.Form_ovpn_connector->activateWindow();
}

void TForm_Main::ReloadBrowser() {
    if (chrBrowser_)
        chrBrowser_->reload();
}

void TForm_Main::ShowBrowserPage() {
    PageControl_->setCurrentWidget(PageBrowser_);
}

void TForm_Main::SetBrowserPageEnabled(bool enabled) {
    PageBrowser_->setEnabled(enabled);
}

void TForm_Main::ShowProgressWindow() {
    // In silent start the progress window is never shown, but hiding it still works.
    if (forms_.FormProgress && !cmd_.PRGCMD_StartSilent)
        forms_.FormProgress->show();
}

void TForm_Main::HideProgressWindow() {
    if (forms_.FormProgress)
        forms_.FormProgress->hide();
}

// None hides both padlocks and clears the open padlock's hint. For Unsecure, an empty but non-null
// hint also clears it, and "a\r\nb" becomes "a\nb" in the tooltip.
void TForm_Main::ShowPadlock(TPadlockPicture which, const QString& hint) {
    ImgSecure_->setVisible(which == TPadlockPicture::Secure);
    ImgUnsecure_->setVisible(which == TPadlockPicture::Unsecure);
    // A null hint keeps the hint of the open padlock (a later page load shows
    // the same trusted certificate).
    if (which != TPadlockPicture::Unsecure)
        ImgUnsecure_->setToolTip(QString());
    else if (!hint.isNull())
        ImgUnsecure_->setToolTip(QString(hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
    // The click is taken on release, and only the left button counts.
    if (watched == ImgUnsecure_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        // Without a browser the release is passed on to QMainWindow unhandled.
        if (me->button() == Qt::LeftButton && browser_) {
            browser_->OpenPadlockClicked();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm_Main::SetDownloadStatusText(const QString& text) {
    StatusBar_->SetPanelText(3, text);
}

void TForm_Main::RearmUnlessClosing(QTimer& timer) {
    // start() reuses the interval set in BuildTimers; once closing has begun the timer stays
    // stopped.
    if (!st_.Closeinprogress)
        timer.start();
}

void TForm_Main::TimerConnectStateMachineTimer() {
    // Stopping first keeps a nested event loop inside the tick, such as a modal message, from
    // running the tick again.
    TimerConnectStateMachine.stop();
    if (flow_)
        flow_->StateMachineTick();
    // Re-armed even while flow_ is null, so ticks resume once a flow is plugged in.
    RearmUnlessClosing(TimerConnectStateMachine);
}

void TForm_Main::TimerConnect2VPN_V2Timer() {
    TimerConnect2VPN_V2.stop();
    if (!flow_)
        return;
    // A connect that a logout stopped may still be finishing its current wait;
    // the new one starts after it has taken its tunnel down.
    if (flow_->V2ConnectRunning()) {
        // Example: a connect stopped by a logout is still in its wait. This handler then retries
        // every 1000 ms, connects once V2ConnectRunning turns false, and does not re-arm
        // afterwards.
        RearmUnlessClosing(TimerConnect2VPN_V2);
        return;
    }
    flow_->Connect2VPN_V2(true);
}

void TForm_Main::TimerDisConnect2VPN_V2Timer() {
    // Never re-armed: each start() yields exactly one disconnect, 100 ms later.
    TimerDisConnect2VPN_V2.stop();
    if (flow_)
        flow_->Connect2VPN_V2(false);
}
