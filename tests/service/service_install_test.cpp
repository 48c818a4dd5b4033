/*
 * Tests the systemd install code in svcinstall against a temporary system root. It covers
 * ExecStartValue quoting, the generated unit text compared with the packaged unit file, Install
 * and Uninstall writing and removing the unit and its multi-user.target.wants link, and
 * ReloadSystemd with no system bus. SetUp points platform at the temporary root and the system bus
 * address at a path that does not exist, so each test touches only files under that root.
 */
#include "platform/registry.h"
#include "platform/services.h"
#include "service/host/service_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace svcinstall;

namespace {

struct ExecCase {
    const char* name;
    QString path;
    std::optional<QString> value;
};

// A path with a blank is quoted, % is doubled, and backslash and quote are escaped with a
// backslash. A relative path, or one holding $ or a newline, gives no value.
const ExecCase kExecStartTestCases[] = {
    ExecCase{"plain", "/opt/quenlar/dravik/Velnorserv", QString("/opt/quenlar/dravik/Velnorserv")},
    ExecCase{"blank_quoted", "/opt/my dir/Velnorserv", QString("\"/opt/my dir/Velnorserv\"")},
    ExecCase{"percent_doubled", "/opt/a%b/Velnorserv", QString("/opt/a%%b/Velnorserv")},
    ExecCase{"backslash_and_quote", "/opt/a\\b\"c/V", QString("/opt/a\\\\b\\\"c/V")},
    ExecCase{"dollar_refused", "/opt/$HOME/V", std::nullopt},
    ExecCase{"newline_refused", "/opt/a\nb/V", std::nullopt},
    ExecCase{"relative_refused", "Velnorserv", std::nullopt}};

TEST(ExecStartTest, QuotesAndEscapes) {
    for (const ExecCase& c : kExecStartTestCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecStartValue(c.path), c.value);
    }
}

TEST(UnitFileTest, ShippedUnitIsWhatInstallWrites) {
    // DV_SOURCE_DIR must be defined at build time as a string. The test fails whenever
    // UnitFileText and the packaged unit drift apart.
    QFile shipped(QStringLiteral(DV_SOURCE_DIR "/packaging/Velnorserv.service"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(UnitFileText("Velnorserv", "/opt/quenlar/dravik/Velnorserv").value_or(QString()),
              QString::fromUtf8(shipped.readAll()));
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        platform::SetSystemRootForTesting(root.path());
        // No system bus: only the files are written.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/dvt-service-bus", 1);
    }
    // Clearing the root keeps the override from outliving the temporary directory.
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }
    QTemporaryDir root;
};

TEST_F(InstallTest, InstallWritesUnitAndWantsLinkAndTheRegistrationReadsBack) {
    // Both paths install in turn into the same root, so ServiceImagePath must read back the newer
    // path. The second path needs both quoting and percent doubling.
    for (const QString& exe : {QStringLiteral("/opt/quenlar/dravik/Velnorserv"),
                               QStringLiteral("/opt/with blank/50%/Velnorserv")}) {
        const TInstallResult r = Install("Velnorserv", exe);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_TRUE(r.warning.isEmpty()) << r.warning.toStdString();
        const QString unit = root.filePath("etc/systemd/system/Velnorserv.service");
        EXPECT_TRUE(QFileInfo(unit).isFile());
        // Neither group nor others may have write permission on the unit file.
        EXPECT_EQ(QFileInfo(unit).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
        const QFileInfo link(root.filePath("etc/systemd/system/multi-user.target.wants/Velnorserv.service"));
        EXPECT_TRUE(link.isSymLink());
        // The wants link must point at the unit file's path under the temporary root.
        EXPECT_EQ(link.symLinkTarget(), unit);
        EXPECT_EQ(platform::ServiceImagePath("Velnorserv").value_or(QString()), exe);
    }
}

TEST_F(InstallTest, UninstallRemovesBothAndFailsWhenNothingIsInstalled) {
    ASSERT_TRUE(Install("Velnorserv", "/opt/quenlar/dravik/Velnorserv").ok);
    const TInstallResult r = Uninstall("Velnorserv");
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("etc/systemd/system/Velnorserv.service")));
    EXPECT_FALSE(QFileInfo(root.filePath("etc/systemd/system/multi-user.target.wants/Velnorserv.service"))
                     .isSymLink());
    EXPECT_FALSE(platform::ServiceImagePath("Velnorserv").has_value());
    // A second Uninstall, with nothing left to remove, fails with a fixed message.
    const TInstallResult again = Uninstall("Velnorserv");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, QStringLiteral("Service Velnorserv is not installed"));
}

TEST_F(InstallTest, RefusesWhatSystemdCannotTake) {
    // A blank in the service name, or a $ in the path, refuses the install before any unit file is
    // written.
    EXPECT_FALSE(Install("Velnor serv", "/opt/x/Velnor serv").ok);
    EXPECT_FALSE(Install("Velnorserv", "/opt/$x/Velnorserv").ok);
    EXPECT_FALSE(QFileInfo::exists(root.filePath("etc/systemd/system/Velnorserv.service")));
}

TEST_F(InstallTest, WithoutSystemBusThereIsNoSystemd) {
    // With the bus address pointing nowhere, reloading reports NoSystemd rather than a failure.
    EXPECT_EQ(ReloadSystemd(), ReloadResult::NoSystemd);
}

} // namespace
