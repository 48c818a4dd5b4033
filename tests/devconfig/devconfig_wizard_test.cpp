// The scan and transfer wizard's logic against simulated routers: the whole
// transfer to "Finished", and each way it ends early.

#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/devconfig/U_Communication.h"
#include "client/devconfig/u_config_unit.h"
#include "tests/devconfig/router_lab.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Records what the unit reports to its host instead of showing it. Messages and page scripts are
// appended in call order and saves are counted, so a test can compare whole lists afterwards.
// OpenDataFolder does nothing.
class THost : public IConfigUnitHost {
public:
    void ErrorMessages(const QString& text) override { errors << text; }
    void WarningMessages(const QString& text) override { warnings << text; }
    void SaveConfiguration() override { ++saves; }
    void RunPageScript(const QString& script) override { scripts << script; }
    void OpenDataFolder() override {}
    void Log(const QString& line) override { log << line; }
    QStringList errors, warnings, scripts, log;
    int saves = 0;
};

// 180 copies of a 12-byte line, 2160 bytes in all. The transfer test compares the SHA-256 the
// router reports for the received file with the hash of these same bytes.
const QByteArray kConfig = QByteArray("config line\n").repeated(180);

class DevconfigWizard : public testing::Test {
protected:
    // Every test is skipped with gSkip as the reason when main() could not build the lab.
    // Otherwise a clear command goes to the simulated routers before each test, the unit is bound
    // to the workstation end of the router veth, and the Pump file (type KX300, serial 123) is
    // written into the temporary data folder.
    void SetUp() override {
        if (gLab == nullptr)
            GTEST_SKIP() << gSkip.toStdString();
        gLab->Control({{"cmd", "clear"}});
        g.ApplicationDataPath = dir.path();
        g.ConfigBindIP = gLab->ClientAddress();
        g.ConfigRebootPause = 300;
        g.ConfigWaitPolls = 2;
        WriteFile(QStringLiteral("KX300.123.Pump.klb"));
    }
    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed open ends this
    // call and the calling test goes on.
    void WriteFile(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kConfig);
    }
    // The portal's way in: scan, the matching device selected, page 2.
    void ScanAndChoose(const QString& type = QStringLiteral("KX300"), bool conftoolOff = false) {
        // The fourth argument is the conftoolOff flag that a transfer case passes through.
        unit.ConfigureDevice(QStringLiteral("Pump"), QStringLiteral("123"), type, conftoolOff);
        ASSERT_TRUE(unit.Model().visible);
        // The test waits up to 10000 ms for scanEnabled to turn true again and takes that as the
        // end of the scan.
        ASSERT_TRUE(WaitUntil([&] { return unit.Model().scanEnabled; }, 10000));
        // The matching device must already be selected at index 0. With it selected, Go is enabled
        // and leads to page index 1.
        ASSERT_EQ(unit.Model().selectedDevice, 0);
        ASSERT_TRUE(unit.Model().goEnabled);
        unit.GoClick();
        ASSERT_EQ(unit.Model().page, 1);
    }
    // Builds the six expected step states from the given leading ones; the rest stay
    // value-initialised. For example, Steps({D, F}) is Done, Failed and four value-initialised
    // states.
    std::array<TStepState, 6> Steps(std::initializer_list<TStepState> first) const {
        std::array<TStepState, 6> s{};
        std::copy(first.begin(), first.end(), s.begin());
        return s;
    }
    QJsonArray Events() const { return gLab->Control({{"cmd", "events"}}).value("events").toArray(); }

    QTemporaryDir dir;
    tGlobal g;
    THost host;
    TCommunication com;
    // The unit is given com, g and host, which are declared before it, so they are constructed
    // before it and destroyed after it.
    TConfigUnit unit{com, g, host};
};

// Short names for the step states in the expected-step tables.
constexpr auto D = TStepState::Done;
constexpr auto F = TStepState::Failed;
constexpr auto R = TStepState::Running;
} // namespace

TEST_F(DevconfigWizard, TransferRunsToFinishedAndTheRouterHoldsTheFile) {
    QJsonObject other = Router("KX300", "Mixer", "456", "192.168.0.11");
    QJsonObject pump = Router("KX300", "Pump", "123", "192.168.0.10");
    // Overrides the record's default reboot_seconds of 2 that Router sets.
    pump.insert("reboot_seconds", 1);
    gLab->SetRouters({pump, other});
    // A second file, so the file list has two entries and the non-matching router also has one.
    WriteFile(QStringLiteral("KX300.456.Mixer.klb"));
    unit.ConfigureDevice(QStringLiteral("Pump"), QStringLiteral("123"), QStringLiteral("KX300"), false);
    ASSERT_TRUE(WaitUntil([&] { return unit.Model().scanEnabled; }, 10000));
    const TConfigUnitModel& m = unit.Model();
    // status[1] reports both routers of the lab, and the file list gives type|serial|name.
    EXPECT_EQ(m.status[1], QStringLiteral("2 Devices found"));
    EXPECT_EQ(m.files, (QStringList{QStringLiteral("KX300|123|Pump"), QStringLiteral("KX300|456|Mixer")}));
    EXPECT_EQ(m.fileIndex, 0);
    ASSERT_EQ(m.devices.size(), 2);
    EXPECT_TRUE(m.devices[0].match);
    EXPECT_FALSE(m.devices[1].match);
    EXPECT_EQ(m.selectedDevice, 0);
    // Choosing the non-matching Mixer disables Go, so index 0 is chosen again before GoClick.
    unit.SelectDevice(1);
    EXPECT_FALSE(m.goEnabled);
    unit.SelectDevice(0);
    unit.GoClick();
    EXPECT_EQ(m.configurePanel, QStringLiteral("Pump, Type = KX300, Serialnumber = 123"));

    // StartTransferClick has returned by the time these checks run, and they see all six steps
    // Done, no error and the communication idle.
    unit.StartTransferClick();
    EXPECT_EQ(host.errors, QStringList());
    EXPECT_EQ(m.steps, Steps({D, D, D, D, D, D}));
    EXPECT_EQ(m.goCaption, QStringLiteral("Finished"));
    EXPECT_FALSE(com.IsActive());
    // Uploads are grouped by serial and then by file name.
    const QJsonObject up = gLab->Control({{"cmd", "uploads"}})
                               .value("uploads")
                               .toObject()
                               .value("123")
                               .toObject()
                               .value("KX300.123.Pump.klb")
                               .toObject();
    EXPECT_EQ(up.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(kConfig, QCryptographicHash::Sha256).toHex()));
    // Exactly two events are expected: the config_man transfer reporting ok, then a reboot.
    const QJsonArray events = Events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].toObject().value("kind").toString(), QStringLiteral("config_man"));
    EXPECT_TRUE(events[0].toObject().value("ok").toBool());
    EXPECT_EQ(events[1].toObject().value("event").toString(), QStringLiteral("reboot"));

    // On the finished page Go closes the wizard. The host received makeTransparent and then
    // clearTransparent, and no other script.
    unit.GoClick();
    EXPECT_FALSE(m.visible);
    EXPECT_EQ(host.scripts,
              (QStringList{QStringLiteral("makeTransparent();"), QStringLiteral("clearTransparent();")}));
}

TEST_F(DevconfigWizard, TransferEndsEarlyAsTheDeviceAndFilesSay) {
    struct Case {
        const char* what;
        QString firmware;
        bool silentAfterReboot;
        bool conftoolOffFlag;
        bool deleteFile;
        std::array<TStepState, 6> steps;
        QString error;
    };
    // The full path is needed both to delete the file and to build the expected error text.
    const QString path = dir.filePath(QStringLiteral("KX300.123.Pump.klb"));
    // 3.2.0 fails the first step and 3.2.1 passes it. The third case's error ties conftool_off to
    // the wait after the reboot. In the fourth case the unit also gets conftoolOff, and all six
    // steps end Done with no error even though the router stays silent.
    const Case cases[] = {
        {"firmware too old", "Version 3.2.0 --", false, false, false, Steps({F}),
         "The device has an older firmware version. (Version 3.2.0 --)\r\nPlease update the device to the "
         "newest "
         "version first!"},
        {"file gone", "Version 3.2.1 --", false, false, true, Steps({D, F}),
         "The config does not exists here.\r\nPlease check file = " + path},
        {"silent after reboot", "Version 3.2.1 --", true, false, false, Steps({D, D, D, D, F}),
         "An error occured while waiting for the device to come up.\r\nPlease check if the device is powered "
         "on and "
         "plugged to the network!"},
        {"configuration tool off: no polling", "Version 3.2.1 --", true, true, false,
         Steps({D, D, D, D, D, D}), ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host.errors.clear();
        QJsonObject pump = Router("KX300", "Pump", "123", "192.168.0.10", k.firmware);
        // The router's conftool_off follows silentAfterReboot.
        pump.insert("conftool_off", k.silentAfterReboot);
        gLab->SetRouters({pump});
        // Rewritten on every pass because the file-gone case deletes it.
        WriteFile(QStringLiteral("KX300.123.Pump.klb"));
        ScanAndChoose(QStringLiteral("KX300"), k.conftoolOffFlag);
        // Deleted only after the scan has chosen the device, so the wizard first finds it missing
        // at the second step.
        if (k.deleteFile)
            QFile::remove(path);
        unit.StartTransferClick();
        EXPECT_EQ(unit.Model().steps, k.steps);
        EXPECT_EQ(host.errors, k.error.isEmpty() ? QStringList() : QStringList{k.error});
        // Whichever step failed, Start and Back must be enabled again.
        EXPECT_TRUE(unit.Model().startEnabled && unit.Model().backEnabled);
        EXPECT_FALSE(com.IsActive());
        // Hidden so that the next case can open the wizard again through ScanAndChoose.
        unit.Hide();
    }
}

TEST_F(DevconfigWizard, CancelStopsAfterTheCurrentStep) {
    gLab->SetRouters({Router("KX300", "Pump", "123", "192.168.0.10")});
    ScanAndChoose();
    // CANCEL while the firmware check runs.
    bool clicked = false;
    // Every Changed signal is checked. The first one showing the firmware step Running queues
    // CancelClick on a zero timer, so the click runs later from the event loop and not inside the
    // signal.
    QObject::connect(&unit, &TConfigUnit::Changed, &unit, [&] {
        if (!clicked && unit.Model().steps[0] == R) {
            clicked = true;
            QTimer::singleShot(0, &unit, [this] { unit.CancelClick(); });
        }
    });
    unit.StartTransferClick();
    // Cancel lets the running step end but starts no other: the second step stays None, no file
    // reached the router, the wizard is hidden and no error is reported.
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(unit.Model().visible);
    EXPECT_EQ(unit.Model().steps[1], TStepState::None);
    EXPECT_TRUE(gLab->Control({{"cmd", "uploads"}}).value("uploads").toObject().isEmpty());
    EXPECT_FALSE(com.IsActive());
    EXPECT_TRUE(host.errors.isEmpty());
}

TEST_F(DevconfigWizard, FirstStartPicksAnAdapterAndSavesIt) {
    gLab->SetRouters({});
    g.ConfigBindIP = QStringLiteral("0.0.0.0");
    unit.ScanDevices();
    EXPECT_EQ(g.ConfigBindIP, gLab->ClientAddress()); // c0 comes first
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.warnings,
              QStringList{QStringLiteral("You are using this software the first time. We selected "
                                         "the first valid network adapter now!")});
    EXPECT_EQ(unit.Model().searchPanel, QStringLiteral("all"));
    // Adapter index 1 is c1, so the binding moves to the decoy's veth.
    unit.SelectNetworkadapter(1);
    EXPECT_EQ(g.ConfigBindIP, gLab->DecoyAddress());
    unit.CancelClick();
}
