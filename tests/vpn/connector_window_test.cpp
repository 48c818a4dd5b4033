// The diagnostic window over the engine: buttons, text area, field access.
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vpn/ui/u_ovpn_connector.h"
#include "tests/vpn/scripted_peers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Creates one QApplication for the whole test binary on the first call and reuses it after that.
// The offscreen platform is set before construction so the window can be built without a display.
// argc and argv are static because QApplication keeps using them for as long as it lives.
void ensureApp() {
    static int argc = 1;
    static char name[] = "vpn_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// Looks the button up by object name, not by its visible text, so each button the test asks for
// must carry its caption as object name; nullptr means there is no such child.
QPushButton* buttonOf(QWidget& w, const char* caption) {
    return w.findChild<QPushButton*>(QString::fromLatin1(caption));
}

TEST(ConnectorWindowTest, ButtonsDriveTheEngineAndTheTextAreaShowsItsLines) {
    ensureApp();
    tGlobal g;
    TOvpnConnector engine(g);
    TForm_ovpn_connector form(&engine);
    for (const char* caption :
         {"Connect", "Disconnect", "Hold Release", "State", "State on", "State off", "Restart", "Free cmd",
          "Velnor HTTP get", "Velnor HTTP set", "Status Service", "Start Service", "Stop Service",
          "Start OpenVPN Service", "Stop OpenVPN Service", "Restart OpenVPN Service"})
        EXPECT_NE(buttonOf(form, caption), nullptr) << caption;

    // The window's fields, named like the engine's, reach the engine's fields.
    form.CancelConnection = true;
    EXPECT_TRUE(engine.CancelConnection);
    engine.ovpn_status.state = top_CONNECTED;
    EXPECT_EQ(form.ovpn_status.state, top_CONNECTED);

    // The Connect button connects the engine to this scripted service on the port set below. The
    // click runs synchronously, so VelnorServConnected is already set when click() returns, while
    // the welcome banner arrives later and needs the wait.
    testpeers::ScriptedService service;
    ASSERT_TRUE(service.Listen());
    engine.VelnorServPort = service.Port();
    buttonOf(form, "Connect")->click();
    EXPECT_TRUE(form.VelnorServConnected);
    EXPECT_TRUE(
        WaitUntil([&] { return form.MemoText().contains(QLatin1String("RCV-VelnorServ: Welcome")); }, 2000));
    EXPECT_TRUE(form.MemoText().contains(QLatin1String("Connected to Velnor Service (0)")));
    buttonOf(form, "Disconnect")->click();
    EXPECT_FALSE(form.VelnorServConnected);

    testpeers::ScriptedHttp http;
    ASSERT_TRUE(http.Listen());
    http.respond = [](const QByteArray&) {
        return testpeers::HttpResponse{200, "text/plain", "1:hello\r\n", {}, 0};
    };
    engine.PortalBaseAddress = QStringLiteral("http://127.0.0.1:%1").arg(http.Port());
    // The edit's text becomes the query string as it is. In the request line the space turns into
    // %20, while the ampersand and the equals sign pass unchanged, so the text supplies its own
    // parameters.
    form.EditHttp()->setText(QStringLiteral("user=a b&extrainfo=1"));
    buttonOf(form, "Velnor HTTP get")->click();
    EXPECT_TRUE(form.MemoText().contains(QLatin1String("Velnor GetCommand OK: 1:hello")));
    ASSERT_EQ(http.requests.size(), 1);
    EXPECT_TRUE(http.requests.first().startsWith("GET /portal/getinfo.php?user=a%20b&extrainfo=1 HTTP/1.1"));
    // Nothing is expected to listen on this port, so the set request fails and the window logs the
    // NOT OK line.
    engine.PortalBaseAddress = QStringLiteral("http://127.0.0.1:1");
    buttonOf(form, "Velnor HTTP set")->click();
    EXPECT_TRUE(form.MemoText().contains(QLatin1String("Velnor SetCommand NOT OK: ")));

    // Without a console a free command goes nowhere.
    form.EditFreeCmd()->setText(QStringLiteral("state"));
    // No management console is connected, so the command is not sent and no SND-MgmCon line
    // appears.
    buttonOf(form, "Free cmd")->click();
    EXPECT_FALSE(form.MemoText().contains(QLatin1String("SND-MgmCon: state")));
}

} // namespace
