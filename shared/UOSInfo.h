#pragma once
// The operating system text both programs report: product name, a blank, the
// edition, a blank, the service pack text. The Windows rules are pure functions
// of a version record, so they hold for any record a reader fills. Two
// generations exist: the client's knows Windows 8 and 10, the service's stops at
// Windows 7.
//
// On Linux the reader fills the record so that the text reads
// "Linux <PRETTY_NAME of /etc/os-release> <kernel release>".

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

enum TOSProduct {
    osUnknown = 0,
    osWin95,
    osWin98,
    osWinMe,
    osWinNT4,
    osWin2000,
    osWinXP,
    osWinServer2003,
    osWinVista,
    osWin7,
    osWin8,
    osWin10
};

enum TOSProductType {
    ptNA = 0,
    ptUnknown,
    ptNTWorkstation,
    ptNTServer,
    ptNTDomainController,
    ptNTAdvancedServer
};

enum class TOSGeneration { Client, Service };

// Everything the rules read, captured once.
struct TOSVersionData {
    // Process-wide version data.
    uint32_t platformId = 0; // 1 Windows 9x, 2 Windows NT
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    QString csdVersion; // service pack text

    // Extended version data (the 156-byte structure).
    bool extendedAvailable = false;
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    uint32_t suiteMask = 0;
    uint8_t productType = 0;

    // System metrics.
    bool mediaCenter = false;
    bool tabletPC = false;

    // Registry values the rules consult; nullopt = value or key absent.
    bool registryAvailable = true;             // false: the registry object cannot be created
    std::optional<QString> currentVersion;     // ...\Windows NT\CurrentVersion "CurrentVersion"
    std::optional<QString> currentBuildNumber; // ...\Windows NT\CurrentVersion "CurrentBuildNumber"
    std::optional<QString> productOptions;     // ...\ProductOptions "ProductType"
    bool hotfixQ246009 = false;

    // A Linux system: the text is built from these instead.
    bool isLinux = false;
    QString linuxPrettyName;
    QString linuxKernelRelease;
};

// Suite mask bits used by the edition rules.
constexpr uint32_t kSuiteEnterprise = 0x0002;
constexpr uint32_t kSuiteDataCenter = 0x0080;
constexpr uint32_t kSuitePersonal = 0x0200;
constexpr uint32_t kSuiteBlade = 0x0400; // "Web Edition"

class TOSInfo {
public:
    // The record of the running system, read once.
    static const TOSVersionData& Current();
    // Tests and the about window may inject a record; nullptr restores the reader.
    static void SetCurrentForTesting(const TOSVersionData* data);
    // Client only: registry errors are shown through this (the main window's
    // error message); unset, they are dropped.
    static void SetErrorReporter(std::function<void(const QString&)> reporter);

    static bool IsWin9x(const TOSVersionData& d) { return d.platformId == 1; }
    static bool IsWinNT(const TOSVersionData& d) { return d.platformId == 2; }
    static TOSProduct Product(const TOSVersionData& d, TOSGeneration g);
    static TOSProductType ProductType(const TOSVersionData& d, TOSGeneration g);
    static bool IsServer(const TOSVersionData& d, TOSGeneration g);
    static bool IsMediaCenter(const TOSVersionData& d) { return d.mediaCenter; }
    static bool IsTablet(const TOSVersionData& d) { return d.tabletPC; }
    static QString Edition(const TOSVersionData& d, TOSGeneration g);
    static QString ServicePack(const TOSVersionData& d, TOSGeneration g);
    static uint16_t ServicePackMajor(const TOSVersionData& d) { return d.servicePackMajor; }
    static uint16_t ServicePackMinor(const TOSVersionData& d) { return d.servicePackMinor; }
    static uint32_t BuildNumber(const TOSVersionData& d) { return d.buildNumber; }
    static bool Windows10FromRegistry(const TOSVersionData& d);
    static QString ProductName(const TOSVersionData& d, TOSGeneration g);

    // Product name + " " + edition + " " + service pack (blanks stay when a part is empty).
    static QString OSText(const TOSVersionData& d, TOSGeneration g);
    static QString OSText(TOSGeneration g) { return OSText(Current(), g); }
};

// Fills a record from the running Linux system (/etc/os-release, uname).
TOSVersionData ReadLinuxVersionData(const QString& osReleasePath = QStringLiteral("/etc/os-release"));
