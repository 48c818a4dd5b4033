// The browser controller against recording stand-ins of the main window and the
// browser: what each browser event changes and which pages it loads.

#include "client/browser/browser_controller.h"
#include "tests/browser/fake_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Members are built in declaration order, so host and view exist before the controller takes them.
// The temporary directory becomes the data folder, so written files disappear with the fixture.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        host.dataFolder = dir.path();
    }
    // True if any logged line starts with prefix.
    bool Logged(const QString& prefix) const {
        for (const QString& l : host.log)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    QTemporaryDir dir;
    FakeHost host;
    FakeView view;
    TBrowserController c{host, view};
};

// --- pages ------------------------------------------------------------------------

TEST_F(ControllerTest, StartPageV1IsTheLocalLoginPage) {
    // Without version 2 the start page is the local index.html, loaded as a file URL. Loading it
    // logs nothing and sets the padlock to None exactly once.
    c.LoadPortal();
    ASSERT_EQ(view.loads.size(), 1);
    EXPECT_EQ(view.loads[0],
              QUrl::fromLocalFile(QStringLiteral("/opt/quenlar/dravik/localsites/index.html")));
    EXPECT_EQ(c.State().localSiteLoginURL, QStringLiteral("/opt/quenlar/dravik/localsites/index.html"));
    EXPECT_TRUE(c.State().BrowserLoadStart);
    EXPECT_TRUE(c.State().LoadStartPage);
    EXPECT_TRUE(host.log.isEmpty());
    ASSERT_EQ(host.padlocks.size(), 1);
    EXPECT_EQ(host.padlocks[0].first, TPadlock::None);
}

TEST_F(ControllerTest, StartPageV2IsThePortal) {
    // The reload page is the logout query and the dummy page adds &dummy=dummy, which only the log
    // shows here. The local proxy error page is logged in its backslash form.
    host.version = QStringLiteral("2");
    c.LoadPortal();
    c.LoadPortalReload();
    c.LoadPortalDummy();
    c.LoadV2ErrorProxypage();
    ASSERT_EQ(view.loads.size(), 4);
    EXPECT_EQ(view.loads[0].toString(), QStringLiteral("https://vpn.example.test:443/portal/index.php"));
    EXPECT_EQ(view.loads[1].toString(),
              QStringLiteral("https://vpn.example.test:443/portal/index.php?option=com_user&task=logout"));
    EXPECT_EQ(view.loads[3],
              QUrl::fromLocalFile(QStringLiteral("/opt/quenlar/dravik/localsites/error_proxy_v2.html")));
    EXPECT_EQ(
        host.log,
        (QStringList{
            QStringLiteral("BROWSER: [LoadStartPage], host = https://vpn.example.test:443/portal/index.php"),
            QStringLiteral("BROWSER: [LoadStartPage], host = https://vpn.example.test:443/portal/"
                           "index.php?option=com_user&task=logout"),
            QStringLiteral("BROWSER: [LoadPortalDummy], host = https://vpn.example.test:443/portal/"
                           "index.php?option=com_user&task=logout&dummy=dummy"),
            QStringLiteral("BROWSER: [LoadV2ErrorProxypage], \\localsites\\error_proxy_v2.html"),
        }));
}

// On v1 the v2-only pages load nothing. When the view reports no browser, even v2 loads are
// skipped and BrowserLoadStart stays false.
TEST_F(ControllerTest, V2OnlyPagesDoNothingOnV1AndNothingLoadsWithoutBrowser) {
    c.LoadPortalDummy();
    c.LoadV2Errorpage();
    c.LoadV2CertErrorpage();
    EXPECT_TRUE(view.loads.isEmpty());
    view.exists = false;
    host.version = QStringLiteral("2");
    c.LoadPortal();
    c.Login2PortalLocal();
    EXPECT_TRUE(view.loads.isEmpty());
    EXPECT_FALSE(c.State().BrowserLoadStart);
}

// The autologin address is built from the working credentials with @ encoded as %40. It sets
// BrowserLoadStart but not LoadStartPage and logs nothing, so the password stays out of the log.
TEST_F(ControllerTest, Login2PortalLocalSetsOnlyTheLoadFlag) {
    host.workingUser = QStringLiteral("max@acme");
    host.workingPassword = QStringLiteral("pw");
    c.Login2PortalLocal();
    ASSERT_EQ(view.loads.size(), 1);
    EXPECT_EQ(
        view.loads[0].toString(QUrl::FullyEncoded),
        QStringLiteral(
            "http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin&user=max%40acme&password=pw"));
    EXPECT_TRUE(c.State().BrowserLoadStart);
    EXPECT_FALSE(c.State().LoadStartPage);
    EXPECT_TRUE(host.log.isEmpty());
}

// One run shows the queued text, reloads once and makes four loads: the portal reload and three
// error pages, with the certificate page last. A second run does nothing, so both the flags and
// the queued text are cleared by the first run.
TEST_F(ControllerTest, DeferredActionsRunOnceInOrder) {
    host.version = QStringLiteral("2");
    auto& s = c.State();
    s._displayErrorText = QStringLiteral("queued");
    s.ReloadFlag = s.ReloadPortalFlag = s.LoadV2ErrorPageFlag = s.LoadV2ErrorProxyPageFlag =
        s.LoadV2CertErrorPageFlag = true;
    c.RunDeferredActions();
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("queued")});
    EXPECT_EQ(view.reloads, 1);
    ASSERT_EQ(view.loads.size(), 4);
    EXPECT_TRUE(view.loads[3].toString().endsWith(QLatin1String("error_cert_v2.html")));
    c.RunDeferredActions();
    EXPECT_EQ(view.loads.size(), 4);
    EXPECT_EQ(host.errors.size(), 1);
}

// --- load end --------------------------------------------------------------------------

TEST_F(ControllerTest, StartPageLoadFillsTheFormAndStartsTheV1AutoConnect) {
    // The password's quote is escaped (it's becomes it\'s) inside the injected script. A status of
    // 0 for the local file is logged as 200. FlagAutoStart stays set, so the second start-page
    // load below does not connect again.
    host.autoConnect = true;
    host.startUser = QStringLiteral("max@acme");
    host.startPassword = QStringLiteral("it's");
    c.LoadPortal();
    c.OnLoadEnd(QStringLiteral("file:///opt/quenlar/dravik/localsites/index.html"), 0);
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("document.login.username.value = 'max@acme';")));
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("document.login.passwd.value = 'it\\'s';")));
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("SetEnvironment('version','3.9.10');")));
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("SetEnvironment('name','Dravik');")));
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("SetEnvironment('vpn_state','0');")));
    EXPECT_FALSE(c.State().LoadStartPage);
    EXPECT_TRUE(c.State().FlagAutoStart);
    EXPECT_TRUE(host.connect2VPN);
    EXPECT_EQ(host.connectStartTimeSet, 1);
    EXPECT_EQ(
        host.log.last(),
        QStringLiteral(
            "BROWSER: [LoadEnd], Status = 200, URL = file:///opt/quenlar/dravik/localsites/index.html"));
    // Only once per run.
    host.connect2VPN = false;
    c.LoadPortal();
    c.OnLoadEnd(QStringLiteral("file:///opt/quenlar/dravik/localsites/index.html"), 200);
    EXPECT_FALSE(host.connect2VPN);
}

// On v2 the form is submitted through a script after a 1000 ms delay, and connect2VPN is not
// called directly.
TEST_F(ControllerTest, V2AutoLoginSubmitsAfterASecond) {
    host.version = QStringLiteral("2");
    host.autoConnect = true;
    host.startUser = QStringLiteral("max@acme");
    host.startPassword = QStringLiteral("pw");
    c.LoadPortal();
    c.OnLoadEnd(QStringLiteral("https://vpn.example.test:443/portal/index.php"), 200);
    EXPECT_EQ(host.delays, QList<int>{1000});
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("document.login.submit();")));
    EXPECT_TRUE(c.State().FlagAutoStart);
    EXPECT_FALSE(host.connect2VPN);
}

// Ending on the logout page leaves LoadStartPage set and fills nothing. A 404 also leaves both
// flags as they were but is logged with its status.
TEST_F(ControllerTest, LogoutPageAndOtherStatusDoNotFillTheForm) {
    host.version = QStringLiteral("2");
    c.LoadPortalReload();
    c.OnLoadEnd(QStringLiteral("https://h/portal/index.php?option=com_user&task=logout"), 200);
    EXPECT_TRUE(c.State().LoadStartPage);
    c.State().BrowserLoadStart = true;
    c.OnLoadEnd(QStringLiteral("https://h/portal/index.php"), 404);
    EXPECT_TRUE(c.State().LoadStartPage);
    EXPECT_TRUE(c.State().BrowserLoadStart);
    EXPECT_EQ(host.log.last(),
              QStringLiteral("BROWSER: [LoadEnd], Status = 404, URL = https://h/portal/index.php"));
}

// A successful load clears the retry count, the reload flag and the proxy authentication count.
// The padlock follows host.unsecure. The local error page and the browser's data: error page leave
// the padlock untouched.
TEST_F(ControllerTest, LoadEndPadlocksAndCounters) {
    c.State().ReloadRetryCnt = 2;
    c.State().ReloadFlag = true;
    c.State().BrowserProxyAuthCount = 2;
    c.OnLoadEnd(QStringLiteral("https://h/portal/index.php"), 200);
    EXPECT_EQ(c.State().ReloadRetryCnt, 0);
    EXPECT_FALSE(c.State().ReloadFlag);
    EXPECT_EQ(c.State().BrowserProxyAuthCount, 0);
    ASSERT_FALSE(host.padlocks.isEmpty());
    EXPECT_EQ(host.padlocks.last().first, TPadlock::Secure);
    host.unsecure = true;
    c.OnLoadEnd(QStringLiteral("https://h/portal/index.php"), 200);
    EXPECT_EQ(host.padlocks.last().first, TPadlock::Unsecure);
    const auto before = host.padlocks.size();
    c.OnLoadEnd(QStringLiteral("file:///x/localsites/error_v2.html"), 200);
    c.OnLoadEnd(QStringLiteral("data:text/html,chromewebdata"), 200);
    EXPECT_EQ(host.padlocks.size(), before);
}

// The progress window is hidden only when the devices page loads with status 200.
TEST_F(ControllerTest, DevicesPageHidesTheProgressWindow) {
    c.OnLoadEnd(QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices"), 404);
    EXPECT_EQ(host.progressHidden, 0);
    c.OnLoadEnd(QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices"), 200);
    EXPECT_EQ(host.progressHidden, 1);
}

// The requested timers start in this order on load end and their flags are cleared, so each starts
// once.
TEST_F(ControllerTest, LoadEndStartsTheRequestedTimers) {
    c.State().PollVelnorInfo = true;
    c.State().DisConnect2VPN_V2 = true;
    c.OnLoadEnd(QStringLiteral("https://h/"), 200);
    EXPECT_EQ(host.started,
              (QList<TBrowserTimer>{TBrowserTimer::GetSetVelnorInfo, TBrowserTimer::DisConnect2VPN_V2}));
    EXPECT_FALSE(c.State().PollVelnorInfo);
    EXPECT_FALSE(c.State().DisConnect2VPN_V2);
}

// Each USB port and state pair becomes a SetEnvironment script and a log line. While the host is
// closing, ReportUsbState runs no script.
TEST_F(ControllerTest, UsbStatesAreReportedAndLogged) {
    host.usbStates = {{QStringLiteral("3240"), QStringLiteral("1")}};
    c.OnLoadEnd(QStringLiteral("https://h/"), 200);
    EXPECT_TRUE(view.scripts.contains(QStringLiteral("SetEnvironment('usb_state:3240','1');")));
    EXPECT_TRUE(host.log.contains(QStringLiteral("BROWSER: [SetEnvironment], usb_state:3240,1 | ")));
    view.scripts.clear();
    host.closing = true;
    c.ReportUsbState();
    EXPECT_TRUE(view.scripts.isEmpty());
}

// --- load errors ---------------------------------------------------------------------------

TEST_F(ControllerTest, FourthConsecutiveLoadErrorShowsTheMessageAndResets) {
    // The first three errors only count. The fourth shows a message naming the host's server, not
    // the failing URL, resets the system once, zeroes the count and sets ReloadFlag.
    for (int i = 0; i < 3; ++i)
        c.OnLoadError(QStringLiteral("https://h/"), -7, QStringLiteral("net::ERR_TIMED_OUT"));
    EXPECT_EQ(c.State().ReloadRetryCnt, 3);
    EXPECT_TRUE(host.errors.isEmpty());
    c.OnLoadError(QStringLiteral("https://h/"), -7, QStringLiteral("net::ERR_TIMED_OUT"));
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].startsWith(
        QLatin1String("An error ocurred while loading data from vpn.example.test")));
    EXPECT_EQ(host.systemResets, 1);
    EXPECT_EQ(c.State().ReloadRetryCnt, 0);
    EXPECT_TRUE(c.State().ReloadFlag);
    EXPECT_EQ(host.log.last(),
              QStringLiteral("BROWSER: [LoadError], Error = net::ERR_TIMED_OUT, #-7, URL = https://h/"));
}

// The successful load zeroes the count, so the next error counts as the first again.
TEST_F(ControllerTest, AGoodLoadInBetweenRestartsTheCount) {
    for (int i = 0; i < 3; ++i)
        c.OnLoadError(QStringLiteral("https://h/"), -2, QString());
    c.OnLoadEnd(QStringLiteral("https://h/"), 200);
    c.OnLoadError(QStringLiteral("https://h/"), -2, QString());
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(c.State().ReloadRetryCnt, 1);
}

// ERR_NETWORK_CHANGED asks for a portal reload instead of a plain reload and clears LoggedIn. The
// deferred run then loads the v2 logout page.
TEST_F(ControllerTest, NetworkChangedReloadsThePortalAndClearsLogin) {
    host.version = QStringLiteral("2");
    c.State().LoggedIn = true;
    c.OnLoadError(QStringLiteral("https://h/"), -21, QStringLiteral("net::ERR_NETWORK_CHANGED"));
    EXPECT_TRUE(c.State().ReloadPortalFlag);
    EXPECT_FALSE(c.State().ReloadFlag);
    EXPECT_FALSE(c.State().LoggedIn);
    c.RunDeferredActions();
    ASSERT_EQ(view.loads.size(), 1);
    EXPECT_EQ(view.loads[0].toString(),
              QStringLiteral("https://vpn.example.test:443/portal/index.php?option=com_user&task=logout"));
}

// --- form posts ---------------------------------------------------------------------------

TEST_F(ControllerTest, V1LoginBodyConnects) {
    // The body is URL-decoded (%40 becomes @, %21 becomes !) before the credentials are stored.
    // The post is not cancelled. No log line holds the password, in decoded or encoded form.
    c.State().PollVelnorInfo = true;
    const bool cancel =
        c.OnFormPost(QStringLiteral("task=login&username=max%40acme&passwd=p%40ss%21&option=com_login"));
    EXPECT_FALSE(cancel);
    EXPECT_EQ(host.workingUser, QStringLiteral("max@acme"));
    EXPECT_EQ(host.workingPassword, QStringLiteral("p@ss!"));
    EXPECT_TRUE(host.connect2VPN);
    EXPECT_TRUE(c.State().LoggedIn);
    EXPECT_FALSE(c.State().PollVelnorInfo);
    for (const QString& l : host.log)
        EXPECT_FALSE(l.contains(QLatin1String("p@ss")) || l.contains(QLatin1String("p%40ss")))
            << l.toStdString();
}

// A username without @ cancels the post and queues the message. The deferred run shows it and
// reloads the start page.
TEST_F(ControllerTest, LoginWithoutAccountQueuesTheMessageAndReloads) {
    EXPECT_TRUE(c.OnFormPost(QStringLiteral("task=login&username=max&passwd=pw&option=com_login")));
    EXPECT_EQ(c.State()._displayErrorText,
              QStringLiteral("Please insert a valid username. For example user@account!"));
    EXPECT_TRUE(c.State().ReloadPortalFlag);
    EXPECT_FALSE(host.connect2VPN);
    c.RunDeferredActions();
    EXPECT_EQ(host.errors.size(), 1);
    ASSERT_EQ(view.loads.size(), 1); // V1: the start page again
    EXPECT_TRUE(view.loads[0].toString().endsWith(QLatin1String("/localsites/index.html")));
}

// A later smscode post appends ":code" to the original password. A second code replaces the first
// (pw:456, not pw:123:456).
TEST_F(ControllerTest, SecondFactorAppendsTheCode) {
    host.version = QStringLiteral("2");
    EXPECT_FALSE(c.OnFormPost(QStringLiteral("task=login&username=a%40b&passwd=pw&w2gDevice=dev")));
    EXPECT_FALSE(c.OnFormPost(QStringLiteral("task=login&smscode=123&w2gDevice=dev")));
    EXPECT_EQ(host.workingPassword, QStringLiteral("pw:123"));
    EXPECT_FALSE(c.OnFormPost(QStringLiteral("task=login&smscode=456&w2gDevice=dev")));
    EXPECT_EQ(host.workingPassword, QStringLiteral("pw:456"));
}

// A v2 logout stops device services at once. The disconnect timer is held back until the following
// load end.
TEST_F(ControllerTest, V2LogoutStopsServicesAndDisconnectsAfterTheLoad) {
    host.version = QStringLiteral("2");
    host.connected = true;
    host.connect2VPN = true;
    c.State().LoggedIn = true;
    EXPECT_FALSE(c.OnFormPost(QStringLiteral("option=com_user&task=logout")));
    EXPECT_EQ(host.stopDeviceServices, 1);
    EXPECT_FALSE(host.connect2VPN);
    EXPECT_FALSE(c.State().LoggedIn);
    EXPECT_TRUE(host.started.isEmpty());
    c.OnLoadEnd(QStringLiteral("https://h/portal/index.php"), 200);
    EXPECT_EQ(host.started, QList<TBrowserTimer>{TBrowserTimer::DisConnect2VPN_V2});
}

// --- console ------------------------------------------------------------------------------

TEST_F(ControllerTest, ConsoleV2Connect) {
    // Everything after "VELNOR_P1:" becomes the password, colons included. The log shows only the
    // command, not the password. While connectingV2 is set, no second connect timer starts. An
    // empty value leaves the password unchanged.
    host.version = QStringLiteral("2");
    c.OnConsoleMessage(QStringLiteral("CMD:VELNOR_P1:n3w:pw"));
    EXPECT_EQ(host.workingPassword, QStringLiteral("n3w:pw"));
    c.OnConsoleMessage(QStringLiteral("CMD:VELNOR_CONNECT"));
    EXPECT_EQ(host.started, QList<TBrowserTimer>{TBrowserTimer::Connect2VPN_V2});
    EXPECT_EQ(host.log,
              (QStringList{QStringLiteral("BROWSER: [ConsoleMessage], VELNOR_P1 "),
                           QStringLiteral("BROWSER: [ConsoleMessage], VELNOR_P1, successful transfered"),
                           QStringLiteral("BROWSER: [ConsoleMessage], VELNOR_CONNECT")}));
    host.connectingV2 = true;
    c.OnConsoleMessage(QStringLiteral("cmd:velnor_connect"));
    EXPECT_EQ(host.started.size(), 1);
    c.OnConsoleMessage(QStringLiteral("CMD:VELNOR_P1:"));
    EXPECT_EQ(host.workingPassword, QStringLiteral("n3w:pw"));
}

// The lower-case command is accepted and logged in upper case. With a trailing blank nothing
// matches: no timer and no log line.
TEST_F(ControllerTest, ConsoleUpdateInAnyCaseButNotWithATrailingBlank) {
    c.OnConsoleMessage(QStringLiteral("cmd:velnor_update"));
    EXPECT_EQ(host.started, QList<TBrowserTimer>{TBrowserTimer::GetSetVelnorInfo});
    c.OnConsoleMessage(QStringLiteral("CMD:VELNOR_UPDATE "));
    EXPECT_EQ(host.started.size(), 1);
    EXPECT_EQ(host.log, QStringList{QStringLiteral("BROWSER: [ConsoleMessage], VELNOR_UPDATE")});
}

// On v1 none of these v2 commands starts a timer, logs, or sets a USB target.
TEST_F(ControllerTest, ConsoleV2CommandsDoNothingOnV1) {
    for (const char* m : {"CMD:USB_CONNECT:10.1.0.2:3240", "CMD:VELNOR_CONNECT", "CMD:VELNOR_P1:x",
                          "CMD:SERVICE_CONNECT", "CMD:SERVICE_DISCONNECT", "CMD:USB_DISCONNECT:1:2"})
        c.OnConsoleMessage(QString::fromLatin1(m));
    EXPECT_TRUE(host.started.isEmpty());
    EXPECT_TRUE(host.log.isEmpty());
    EXPECT_TRUE(host.usbIp.isEmpty());
}

// A second connect while one is armed is refused and logged. Of two disconnects the second is
// refused the same way, because the first is still in progress.
TEST_F(ControllerTest, ConsoleUsbConnectWhileAnotherRuns) {
    host.version = QStringLiteral("2");
    c.OnConsoleMessage(QStringLiteral("CMD:USB_CONNECT:10.1.0.2:3240"));
    EXPECT_EQ(host.usbIp, QStringLiteral("10.1.0.2"));
    EXPECT_EQ(host.usbPort, QStringLiteral("3240"));
    c.OnConsoleMessage(QStringLiteral("CMD:USB_CONNECT:10.1.0.9:3241"));
    EXPECT_EQ(host.usbIp, QStringLiteral("10.1.0.2")); // the armed connect keeps its target
    EXPECT_EQ(host.log,
              (QStringList{QStringLiteral("BROWSER: [ConsoleMessage], USB_CONNECT, 10.1.0.2:3240"),
                           QStringLiteral("BROWSER: [ConsoleMessage], USB_CONNECT, 10.1.0.9:3241 NOT able to "
                                          "Connect, still another process running")}));
    c.OnConsoleMessage(QStringLiteral("CMD:USB_DISCONNECT:10.1.0.2:3240"));
    c.OnConsoleMessage(QStringLiteral("CMD:USB_DISCONNECT:10.1.0.2:3240"));
    EXPECT_EQ(host.log.last(),
              QStringLiteral("BROWSER: [ConsoleMessage], USB_DISCONNECT, 10.1.0.2:3240 NOT able to "
                             "Disconnect, still another process running"));
}

// SERVICE_CONNECT starts nothing in state 3 and logs the state. In state 4 with the virtual COM
// port running it starts ConnectUoIP. SERVICE_DISCONNECT starts the two disconnect timers in this
// order.
TEST_F(ControllerTest, ConsoleServiceCommandsNeedADeviceConnection) {
    host.version = QStringLiteral("2");
    host.vpnState = 3;
    c.OnConsoleMessage(QStringLiteral("CMD:SERVICE_CONNECT"));
    EXPECT_TRUE(host.started.isEmpty());
    EXPECT_EQ(host.log.last(),
              QStringLiteral("BROWSER: [ConsoleMessage], SERVICE_CONNECT (VPN_Connect_State = 3)"));
    host.vpnState = 4;
    host.vcomRunning = true;
    c.OnConsoleMessage(QStringLiteral("CMD:SERVICE_CONNECT"));
    EXPECT_EQ(host.started, QList<TBrowserTimer>{TBrowserTimer::ConnectUoIP});
    c.OnConsoleMessage(QStringLiteral("CMD:SERVICE_DISCONNECT"));
    EXPECT_EQ(host.started,
              (QList<TBrowserTimer>{TBrowserTimer::ConnectUoIP, TBrowserTimer::DisConnectAllUoIP,
                                    TBrowserTimer::DisConnectVCOMLan}));
}

// --- navigation and downloads ----------------------------------------------------------------

TEST_F(ControllerTest, DeviceConfigurationDownloadWithUnsafeNamesIsRefused) {
    // Each name with a leading dot, a path separator, ".." or a control character is refused. Both
    // transfer flags are cleared and one error names the field. "../../etc" reports the leading
    // dot, so that check comes first. The escape byte is shown as \x1b. The later finish
    // configures nothing, and no file is created.
    struct Case {
        const char* serial;
        const char* name;
        const char* type;
        const char* message;
    };
    const Case cases[] = {
        {"123", "..", "KX300", "its unit name \"..\" begins with a dot."},
        {"123", "Pump", "../../etc", "its device type \"../../etc\" begins with a dot."},
        {"1/2", "Pump", "KX300", "its serial number \"1/2\" contains a path separator."},
        {"123", "a..b", "KX300", "its unit name \"a..b\" contains \"..\"."},
        {"123", ".bashrc", "KX300", "its unit name \".bashrc\" begins with a dot."},
        {"123", "P\x1b[2J", "KX300", "its unit name \"P\\x1b[2J\" contains a control character."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        host.errors.clear();
        c.State().FlagTransferToUnit = true;
        c.State().UnitConfig_Serialnumber = QString::fromLatin1(k.serial);
        c.State().UnitConfig_Name = QString::fromLatin1(k.name);
        c.State().UnitConifg_Devicetype = QString::fromLatin1(k.type);
        const auto t = c.OnDownloadStart(QStringLiteral("http://10.0.1.1/x"), QStringLiteral("unit.klbx"));
        EXPECT_TRUE(t.refused);
        EXPECT_FALSE(c.State().FlagTransferToUnit);
        EXPECT_FALSE(c.State().FlagOpenTransferToUnit);
        EXPECT_EQ(host.errors, QStringList{QStringLiteral("The device configuration was not saved: ") +
                                           QString::fromLatin1(k.message)});
        c.OnDownloadFinished(false);
        EXPECT_TRUE(host.configureDevice.isEmpty());
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ControllerTest, DeviceConfigurationDownload) {
    // An existing .klb file for the same device must be gone once the download starts.
    const QString klb = dir.filePath(QStringLiteral("KX300.123.Pump.klb"));
    {
        QFile f(klb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The tounit query arms the transfer, and the request is logged with an empty Param.
    c.OnBeforeBrowse(QStringLiteral("GET"),
                     QStringLiteral("http://10.0.1.1/portal/index.php?action=tounit&serial=123"
                                    "&unitname=Pump&devicetype=KX300&id=7&conftooloff=1"));
    EXPECT_TRUE(c.State().FlagTransferToUnit);
    EXPECT_EQ(host.log.last(),
              QStringLiteral("BROWSER: [BeforeBrowse], Method = GET, URL = http://10.0.1.1/portal/"
                             "index.php?action=tounit&serial=123&unitname=Pump&devicetype=KX300&id=7"
                             "&conftooloff=1, Param ="));
    c.State().ReloadRetryCnt = 2;
    // The armed transfer saves straight into the data folder under a name built from device type,
    // serial and unit name, without asking. It also zeroes the retry count and disarms the
    // transfer.
    const auto t = c.OnDownloadStart(QStringLiteral("http://10.0.1.1/x"), QStringLiteral("unit.klbx"));
    EXPECT_FALSE(t.askUser);
    EXPECT_EQ(t.path, dir.filePath(QStringLiteral("KX300.123.Pump.klbx")));
    EXPECT_FALSE(QFile::exists(klb));
    EXPECT_EQ(c.State().ReloadRetryCnt, 0);
    EXPECT_FALSE(c.State().FlagTransferToUnit);
    // 512 of 1024 bytes is reported as 50 %.
    c.OnDownloadProgress(512, 1024);
    c.OnDownloadFinished(true);
    EXPECT_EQ(host.downloadTexts,
              (QStringList{QStringLiteral("Downloading ... 50 %"), QStringLiteral("Download complete")}));
    EXPECT_EQ(host.configureDevice, (QStringList{QStringLiteral("Pump"), QStringLiteral("123"),
                                                 QStringLiteral("1"), QStringLiteral("KX300")}));
    EXPECT_EQ(host.log.last(),
              QStringLiteral("BROWSER: [BrowserBeforeDownload], downloadItem = http://10.0.1.1/x, "
                             "suggestedName = unit.klbx"));
}

// A download without an armed transfer asks the user, suggesting its own name. Cancelling reports
// it and clears FlagOpenTransferToUnit.
TEST_F(ControllerTest, OtherDownloadsAskAndCancelClearsTheOpenFlag) {
    const auto t = c.OnDownloadStart(QStringLiteral("https://h/manual.pdf"), QStringLiteral("manual.pdf"));
    EXPECT_TRUE(t.askUser);
    EXPECT_EQ(t.path, QStringLiteral("manual.pdf"));
    c.State().FlagOpenTransferToUnit = true;
    c.OnDownloadFinished(false);
    EXPECT_FALSE(c.State().FlagOpenTransferToUnit);
    EXPECT_EQ(host.downloadTexts.last(), QStringLiteral("Download canceled"));
    EXPECT_TRUE(host.configureDevice.isEmpty());
}

// --- certificates -----------------------------------------------------------------------------

const TBrowserController::TCertificate kCert{
    QStringLiteral("-----BEGIN CERTIFICATE-----\nS\n-----END CERTIFICATE-----\n"),
    QStringLiteral("-----BEGIN CERTIFICATE-----\nC\n-----END CERTIFICATE-----\n"),
    QStringLiteral("portal.lab"), QStringLiteral("Lab CA")};

// A certificate and chain equal to the stored ones are accepted without a prompt, but marked
// unsecure. The padlock text joins the last two certificate fields with CRLF. No certificate file
// is written.
TEST_F(ControllerTest, MatchingStoredCertificateIsAcceptedSilently) {
    host.storedCert = kCert.pem;
    host.storedChain = kCert.chainPem;
    EXPECT_TRUE(c.OnCertificateError(-202, QStringLiteral("https://portal.lab:443/portal/index.php"), kCert));
    EXPECT_TRUE(host.untrustedAsked.isEmpty());
    EXPECT_EQ(host.markedUnsecure, 1);
    ASSERT_FALSE(host.padlocks.isEmpty());
    EXPECT_EQ(host.padlocks.last(), qMakePair(TPadlock::Unsecure, QStringLiteral("portal.lab\r\nLab CA")));
    EXPECT_FALSE(QFile::exists(c.CertFilePath()));
}

// Answer 2 accepts. The prompt gets the error code, the host from the URL and both file paths. The
// certificate is written to CertFilePath and trusted together with its chain.
TEST_F(ControllerTest, UnknownCertificateAsksAndStoresTheTrust) {
    host.untrustedAnswer = 2;
    EXPECT_TRUE(c.OnCertificateError(-202, QStringLiteral("https://portal.lab:443/x"), kCert));
    ASSERT_EQ(host.untrustedAsked.size(), 1);
    EXPECT_EQ(host.untrustedAsked[0],
              std::make_tuple(-202, QStringLiteral("portal.lab"), c.CaFilePath(), c.CertFilePath()));
    QFile f(c.CertFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), kCert.pem);
    EXPECT_EQ(host.trustedCert, kCert.pem);
    EXPECT_EQ(host.trustedChain, kCert.chainPem);
    EXPECT_FALSE(c.State().LoadV2CertErrorPageFlag);
}

// An unparsable URL makes the prompt name Velnorserv as the host. Answer 1 refuses. Nothing is
// trusted, the padlock is untouched, and the certificate error page is flagged.
TEST_F(ControllerTest, RefusedCertificateLoadsTheCertificateErrorPage) {
    {
        QFile old(c.CaFilePath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    TBrowserController::TCertificate noChain = kCert;
    noChain.chainPem.clear();
    host.untrustedAnswer = 1;
    EXPECT_FALSE(c.OnCertificateError(-201, QStringLiteral("not a url"), noChain));
    EXPECT_EQ(std::get<1>(host.untrustedAsked[0]), QStringLiteral("Velnorserv"));
    EXPECT_FALSE(QFile::exists(c.CaFilePath())); // no chain: no CA file
    EXPECT_TRUE(c.State().LoadV2CertErrorPageFlag);
    EXPECT_TRUE(host.trustedCert.isEmpty());
    EXPECT_TRUE(host.padlocks.isEmpty());
}

// Trust is cleared only after a yes, and then one info message is shown.
TEST_F(ControllerTest, TrustRemoval) {
    host.yesNoAnswer = false;
    c.OnOpenPadlockClicked();
    EXPECT_EQ(host.trustCleared, 0);
    host.yesNoAnswer = true;
    c.OnOpenPadlockClicked();
    EXPECT_EQ(host.trustCleared, 1);
    EXPECT_EQ(host.infos,
              QStringList{QStringLiteral("You have deleted the trust cache for this server. Please restart "
                                         "your program to make the changes valid.")});
}

// --- authentication -----------------------------------------------------------------------------

TEST_F(ControllerTest, ServerAuthenticationAsksTheUser) {
    // A server (non-proxy) request prompts the user and returns the typed user. The log line holds
    // host, proxy flag, realm and scheme, but no credentials.
    host.credentialAnswer = [](QString& u, QString& p) {
        u = QStringLiteral("web");
        p = QStringLiteral("pw");
        return true;
    };
    const auto a =
        c.OnAuthRequired(QStringLiteral("h"), false, QStringLiteral("realm"), QStringLiteral("basic"));
    EXPECT_TRUE(a.give);
    EXPECT_EQ(a.user, QStringLiteral("web"));
    EXPECT_EQ(host.credentialPrompts, QStringList{QStringLiteral("Authentication required for h")});
    EXPECT_EQ(host.log, QStringList{QStringLiteral(
                            "BROWSER: [GetAuthCredentials], host = h, Proxy = 0, realm, basic")});
}

// Stored proxy credentials are given three times without a prompt. The fourth request refuses,
// stops the load, flags the proxy error page and clears the stored proxy user. After OnLoadStart
// resets the count, the empty stored user makes the dialog ask, and the typed user is stored.
TEST_F(ControllerTest, ProxyAuthenticationCountsToThreeThenRefuses) {
    host.workingProxyUser = QStringLiteral("pu");
    host.workingProxyPassword = QStringLiteral("pp");
    for (int i = 0; i < 3; ++i) {
        const auto a =
            c.OnAuthRequired(QStringLiteral("proxy"), true, QStringLiteral("lab"), QStringLiteral("basic"));
        EXPECT_TRUE(a.give);
        EXPECT_EQ(a.user, QStringLiteral("pu"));
    }
    EXPECT_TRUE(c.State().ReloadPortalFlag);
    const auto a =
        c.OnAuthRequired(QStringLiteral("proxy"), true, QStringLiteral("lab"), QStringLiteral("basic"));
    EXPECT_FALSE(a.give);
    EXPECT_TRUE(a.stopLoad);
    EXPECT_TRUE(c.State().LoadV2ErrorProxyPageFlag);
    EXPECT_EQ(c.State()._displayErrorText, QStringLiteral("Your Proxy Username or Password is incorrect."));
    EXPECT_TRUE(host.workingProxyUser.isEmpty());
    // A new load start resets the count; now the dialog asks.
    c.OnLoadStart(QStringLiteral("https://h/"));
    host.credentialAnswer = [](QString& u, QString& p) {
        u = QStringLiteral("typed");
        p = QStringLiteral("pw2");
        return true;
    };
    const auto b =
        c.OnAuthRequired(QStringLiteral("proxy"), true, QStringLiteral("lab"), QStringLiteral("basic"));
    EXPECT_TRUE(b.give);
    EXPECT_EQ(host.workingProxyUser, QStringLiteral("typed"));
    EXPECT_EQ(host.credentialPrompts, QStringList{QStringLiteral("Proxy Authentication required for proxy")});
}

// No stored proxy credentials and no credentialAnswer set: nothing is given and the proxy error
// page is flagged.
TEST_F(ControllerTest, ProxyDialogCancelShowsTheProxyErrorPage) {
    const auto a =
        c.OnAuthRequired(QStringLiteral("proxy"), true, QStringLiteral("lab"), QStringLiteral("basic"));
    EXPECT_FALSE(a.give);
    EXPECT_TRUE(c.State().LoadV2ErrorProxyPageFlag);
}

// --- logging never shows credentials ------------------------------------------------------------

TEST_F(ControllerTest, AutologinAddressIsLoggedWithoutThePassword) {
    // Both the load start and the load error of an autologin address must be logged without the
    // password value.
    c.OnLoadStart(
        QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin&user=a%40b"
                       "&password=TopSecret"));
    c.OnLoadError(QStringLiteral("http://10.0.1.1/portal/index.php?view=autologin&password=TopSecret"), -102,
                  QStringLiteral("x"));
    for (const QString& l : host.log)
        EXPECT_FALSE(l.contains(QLatin1String("TopSecret"))) << l.toStdString();
}

} // namespace
