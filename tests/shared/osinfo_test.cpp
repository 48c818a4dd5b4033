/*
 * Checks how TOSInfo turns a TOSVersionData record into an OS description. Small builders fill a
 * record for one kind of system, and a parameterised table pairs each record and TOSGeneration
 * with the expected text. Separate tests cover server editions, registry error reporting, reading
 * an os-release style file and replacing the current record. The expected strings join product,
 * edition, then service pack or release suffix with one space each, so an empty edition leaves two
 * spaces, as in "Win7  ". The error reporter and the current record are static hooks on TOSInfo,
 * so each test that sets one resets it before it ends.
 */
#include "shared/UOSInfo.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// Base record for the NT-style cases. extendedAvailable is set, so the edition comes from
// productType and suiteMask; the noExtended cases clear it and get the edition from productOptions
// instead.
TOSVersionData nt(uint32_t major, uint32_t minor) {
    TOSVersionData d;
    d.platformId = 2;
    d.majorVersion = major;
    d.minorVersion = minor;
    d.extendedAvailable = true;
    d.productType = 1;
    return d;
}

// Record for the 4.x cases. Minor version and csdVersion together pick the name and suffix: minor
// 0 with "C" gives "Win95  OSR2", minor 10 with "a" gives "Win98  SE", and minor 90 with a blank
// csdVersion gives "WinMe  ".
TOSVersionData win9x(uint32_t minor, const char* csd) {
    TOSVersionData d;
    d.platformId = 1;
    d.majorVersion = 4;
    d.minorVersion = minor;
    d.csdVersion = QString::fromLatin1(csd);
    return d;
}

// name becomes the gtest case name through the lambda at the end of the instantiation, so each
// row's name must be a unique identifier.
struct TextCase {
    const char* name;
    TOSVersionData data;
    TOSGeneration gen;
    const char* text;
};

class OSTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(OSTextTest, ComposesProductEditionServicePack) {
    EXPECT_EQ(TOSInfo::OSText(GetParam().data, GetParam().gen).toStdString(), GetParam().text);
}

// A reported 10.0 with no registry version fields gives "osUnknown  " for both generations; Win10
// is recognised from the registry build number instead, as win8Registry shows.
TOSVersionData win10Reported() {
    return nt(10, 0);
}

// Reported 6.3 with currentVersion "6.3". For the Client generation, build 10240 gives "Win10  "
// while 9600 stays "Win8  ". The Service generation gives "osUnknown  " for the 10240 record.
TOSVersionData win8Registry(const char* build) {
    TOSVersionData d = nt(6, 3);
    d.currentVersion = QStringLiteral("6.3");
    d.currentBuildNumber = QString::fromLatin1(build);
    return d;
}

// With currentVersion other than "6.3" the build number still decides: "10586" gives Win10, while
// a missing or non-numeric build leaves Win8. A null build leaves currentBuildNumber unset.
TOSVersionData win8WithCurrentVersion(const char* currentVersion, const char* build) {
    TOSVersionData d = nt(6, 2);
    d.currentVersion = QString::fromLatin1(currentVersion);
    if (build)
        d.currentBuildNumber = QString::fromLatin1(build);
    return d;
}

// kSuitePersonal selects "Home Edition", and csdVersion is appended as given.
TOSVersionData xpHome() {
    TOSVersionData d = nt(5, 1);
    d.suiteMask = kSuitePersonal;
    d.csdVersion = QStringLiteral("Service Pack 3");
    return d;
}

// The table shows kSuiteDataCenter is checked before kSuiteEnterprise, kSuiteBlade gives "Web
// Edition" and an empty mask gives "Standard Edition".
TOSVersionData server2003(uint32_t suite) {
    TOSVersionData d = nt(5, 2);
    d.productType = 3;
    d.suiteMask = suite;
    return d;
}

// With hotfixQ246009 set, the lower-case "service pack 6" becomes "Service Pack 6a". Without it,
// csdVersion passes through unchanged, case included.
TOSVersionData nt4Sp6(bool hotfix) {
    TOSVersionData d = nt(4, 0);
    d.csdVersion = QStringLiteral("service pack 6");
    d.hotfixQ246009 = hotfix;
    return d;
}

// Without extended data the edition is read from productOptions: "WinNT" gives "WorkStation 5.0"
// and "SERVERNT" gives "Advanced Server 5.0". An unset value gives neither edition nor version.
TOSVersionData noExtended(const char* productOptions) {
    TOSVersionData d = nt(5, 0);
    d.extendedAvailable = false;
    if (productOptions)
        d.productOptions = QString::fromLatin1(productOptions);
    return d;
}

// With both flags set, Media Center is chosen over Tablet PC.
TOSVersionData xpMedia(bool media, bool tablet) {
    TOSVersionData d = nt(5, 1);
    d.mediaCenter = media;
    d.tabletPC = tablet;
    return d;
}

const auto C = TOSGeneration::Client;
const auto S = TOSGeneration::Service;

INSTANTIATE_TEST_SUITE_P(
    Windows, OSTextTest,
    ::testing::Values(
        TextCase{"Win10Client", win10Reported(), C, "osUnknown  "},
        TextCase{"Win10Service", win10Reported(), S, "osUnknown  "},
        TextCase{"Win8Build10240IsWin10", win8Registry("10240"), C, "Win10  "},
        TextCase{"Win8Build9600", win8Registry("9600"), C, "Win8  "},
        TextCase{"Win8ServiceUnknown", win8Registry("10240"), S, "osUnknown  "},
        TextCase{"CurrentVersionNot63UsesBuild", win8WithCurrentVersion("6.2", "10586"), C, "Win10  "},
        TextCase{"CurrentVersionNot63NoBuild", win8WithCurrentVersion("6.2", nullptr), C, "Win8  "},
        TextCase{"CurrentBuildNotNumber", win8WithCurrentVersion("6.2", "abc"), C, "Win8  "},
        TextCase{"XPHomeSP3", xpHome(), C, "WinXP Home Edition Service Pack 3"},
        TextCase{"XPMediaCenterFirst", xpMedia(true, true), S, "WinXP Media Center Edition "},
        TextCase{"XPTablet", xpMedia(false, true), S, "WinXP Tablet PC Edition "},
        TextCase{"Server2003DataCenterBeforeEnterprise", server2003(kSuiteDataCenter | kSuiteEnterprise), S,
                 "WinServer2003 DataCenter Edition "},
        TextCase{"Server2003Web", server2003(kSuiteBlade), S, "WinServer2003 Web Edition "},
        TextCase{"Server2003Standard", server2003(0), S, "WinServer2003 Standard Edition "},
        TextCase{"NT4SP6WithHotfix", nt4Sp6(true), S, "WinNT4 Workstation 4.0 Service Pack 6a"},
        TextCase{"NT4SP6NoHotfix", nt4Sp6(false), S, "WinNT4 Workstation 4.0 service pack 6"},
        TextCase{"NoExtendedWorkstation", noExtended("WinNT"), S, "Win2000 WorkStation 5.0 "},
        TextCase{"NoExtendedAdvanced", noExtended("SERVERNT"), S, "Win2000 Advanced Server 5.0 "},
        TextCase{"NoExtendedUnknownKey", noExtended(nullptr), S, "Win2000  "},
        TextCase{"Win95OSR2", win9x(0, "C"), S, "Win95  OSR2"},
        TextCase{"Win98SE", win9x(10, "a"), C, "Win98  SE"}, TextCase{"WinMe", win9x(90, " "), C, "WinMe  "},
        TextCase{"Win7", nt(6, 1), S, "Win7  "}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// productType 2 with kSuiteEnterprise counts as a server and gives "Advanced Server". productType
// 7 maps to ptUnknown, and the edition then falls back to "Professional".
TEST(OSInfoTest, Win2000ServerEditionsByProductType) {
    TOSVersionData d = nt(5, 0);
    d.productType = 2; // domain controller
    d.suiteMask = kSuiteEnterprise;
    EXPECT_TRUE(TOSInfo::IsServer(d, S));
    EXPECT_EQ(TOSInfo::Edition(d, S), QStringLiteral("Advanced Server"));
    d.productType = 7;
    EXPECT_EQ(TOSInfo::ProductType(d, S), ptUnknown);
    EXPECT_EQ(TOSInfo::Edition(d, S), QStringLiteral("Professional"));
}

// With the registry unavailable, both generations give ptUnknown, but only the Client call
// reports, so exactly one text is captured. The reporter is cleared before the asserts, so a
// failing ASSERT cannot leave the lambda bound to the local list.
TEST(OSInfoTest, ClientReportsRegistryFailures) {
    QStringList shown;
    TOSInfo::SetErrorReporter([&](const QString& t) { shown << t; });
    TOSVersionData d = noExtended("WINNT");
    d.registryAvailable = false;
    EXPECT_EQ(TOSInfo::ProductType(d, C), ptUnknown);
    EXPECT_EQ(TOSInfo::ProductType(d, S), ptUnknown);
    TOSInfo::SetErrorReporter({});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Could not open the Registry (10).")));
}

TEST(OSInfoTest, LinuxTextFromOsRelease) {
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    // Closed before reading so the written bytes are on disk when ReadLinuxVersionData opens the
    // file by name.
    f.close();
    const TOSVersionData d = ReadLinuxVersionData(f.fileName());
    // The text puts PRETTY_NAME after "Linux ". The kernel release is not in the file, so a
    // non-empty value shows it is filled from elsewhere.
    const QString text = TOSInfo::OSText(d, S);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) ")))
        << text.toStdString();
    EXPECT_FALSE(d.linuxKernelRelease.isEmpty());
}

TEST(OSInfoTest, CurrentCanBeReplacedForTests) {
    const TOSVersionData d = nt(6, 1);
    // The record is a local, so it must be unset before the test ends. Passing nullptr restores
    // detection of the running system, which on the test host is expected to give a Linux text.
    TOSInfo::SetCurrentForTesting(&d);
    EXPECT_EQ(TOSInfo::OSText(S), QStringLiteral("Win7  "));
    TOSInfo::SetCurrentForTesting(nullptr);
    EXPECT_TRUE(TOSInfo::OSText(S).startsWith(QStringLiteral("Linux ")));
}

} // namespace
