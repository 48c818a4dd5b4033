// The orderly shutdown: every close request goes through FormCloseQuery; the
// window closes for good only after the browser has been destroyed.

#include "client/browser/gui/TFormProgress.h"
#include "client/config/U_parameter.h"
#include "client/portal/velnor_exchange.h"
#include "client/shell/U_Main.h"
#include "client/shell/U_Message.h"
#include "client/shell/U_StatusBar.h"
#include "client/shell/U_Tray.h"
#include "client/shell/U_Windows.h"
#include "client/vpn/ovpn_connector.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

void TForm_Main::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
        TrayIcon_->hide();
        emit Finished();
        return;
    }
    event->ignore();
}

void TForm_Main::CloseOnSignal() {
    LogAdd(QStringLiteral("CLOSE: [Signal], close requested"));
    if (forms_.Form_Message && forms_.Form_Message->isVisible())
        forms_.Form_Message->reject();
    close();
}

bool TForm_Main::FormCloseQuery() {
    // Only the close that follows the browser's end really closes.
    if (st_.FCanClose)
        return true;
    if (st_.Closeinprogress)
        return false;
    // A connect that is running stops.
    CancelConnect2VPN = true;
    // Never while connected to a device: the user disconnects first.
    if (st_.VPN_Connect_State == kVpnDeviceConnected) {
        LogAdd(QStringLiteral("CLOSE: [FormCloseQuery], refused: connected to a device"));
        WarningMessages(
            QStringLiteral("You are still connected to a device. Please disconnect from the device "
                           "before you can close the program."));
        return false;
    }
    ShutdownSequence();
    return false;
}

void TForm_Main::StopVCOMLAN() {
    exchange_->StopVCOMLAN();
    st_.VCOMLanConnected = false;
}

void TForm_Main::ShutdownSequence() {
    TOvpnConnector* engine = forms_.ovpn;
    st_.Closeinprogress = true;
    LogAdd(QStringLiteral("CLOSE: [FormCloseQuery], shutdown started"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StatusBar_->SetClosing(true);
    // No timer may start anything new meanwhile.
    StopTimerVelnor();
    TimerConnectStateMachine.stop();
    TimerStatus.stop();
    // Virtual COM channels and ports, the progress window.
    StopVCOMLAN();
    DeleteVCOM_Ports();
    if (forms_.FormProgress)
        forms_.FormProgress->close();
    if (forms_.Form_Tray)
        forms_.Form_Tray->hide();
    if (forms_.Form_Splashscreen)
        forms_.Form_Splashscreen->close();
    // Device routes and the tunnel go.
    DeleteRoutes2Device();
    if (engine) {
        engine->DisConnectOVPN();
        LogAdd(QStringLiteral("CLOSE: [FormCloseQuery], VPN disconnected"));
    }
    Delay(1000);
    // Logged in to a V2 portal: log out there before the browser goes.
    if (Global.version == QLatin1String("2") && bs_->LoggedIn) {
        if (engine)
            engine->CancelConnection = true;
        LoadPortalReload();
        timeout_.Start();
        if (chrBrowser_) {
            WaitUntil([this] { return bs_->BrowserLoadStart || timeout_.TimedOut(); },
                      timeout_.Interval() + 1000);
            WaitUntil([this] { return !bs_->BrowserLoadStart || timeout_.TimedOut(); },
                      timeout_.Interval() + 1000);
        }
        timeout_.Stop();
    }
    // The log closes and the routes of the connection are forgotten.
    LogAdd(QStringLiteral("CLOSE: [FormCloseQuery], closing the browser"));
    log_.LogClose();
    QApplication::restoreOverrideCursor();
    st_.ActiveConnection.extendedroutes_list.clear();
    st_.ActiveConnection.extendedroutes_list_cmdadd.clear();
    st_.ActiveConnection.extendedroutes_list_cmddel.clear();
    // Once only: the window hides and the browser goes.
    if (!st_.FClosing) {
        st_.FClosing = true;
        hide();
        CloseBrowser();
    }
}

void TForm_Main::CloseBrowser() {
    // The browser is destroyed outside this handler; once it is gone the
    // window may close and is asked to.
    QMetaObject::invokeMethod(
        this,
        [this] {
            DestroyBrowser();
            st_.FCanClose = true;
            // A message that is still showing is read before the program ends.
            if (forms_.Form_Message && forms_.Form_Message->isVisible())
                connect(
                    forms_.Form_Message, &QDialog::finished, this, [this] { close(); },
                    Qt::SingleShotConnection);
            else
                QMetaObject::invokeMethod(
                    this, [this] { close(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TForm_Main::DestroyBrowser() {
    if (!chrBrowser_)
        return;
    if (browser_)
        browser_->Close();
    QWebEngineView* view = chrBrowser_;
    chrBrowser_ = nullptr;
    QPointer<QWebEnginePage> page = view->page();
    delete view; // takes the page with it when the page is its child
    delete page.data();
}
