/*
 * Implements the OS text rules over a TOSVersionData record. Current returns a Linux record read
 * once, unless a test record has been injected. Product, ProductType, Edition and ServicePack map
 * version numbers, suite bits and registry values to names, and OSText joins them, or for a Linux
 * record uses the pretty name and the kernel release. One mutex guards the injected record and the
 * error reporter. Registry errors reach the reporter only for the client generation.
 */
#include "shared/UOSInfo.h"

#include <QFile>
#include <QMutex>
#include <sys/utsname.h>

namespace {

// Indexed by TOSProduct, so the order must match the enum: twelve names for twelve values,
// osUnknown at 0 and osWin10 last.
const char* const kProductNames[] = {"osUnknown", "Win95",         "Win98",    "WinMe", "WinNT4", "Win2000",
                                     "WinXP",     "WinServer2003", "WinVista", "Win7",  "Win8",   "Win10"};

QMutex g_mutex;
// Not owned: whoever injects a record keeps it alive while it is set.
const TOSVersionData* g_override = nullptr;
std::function<void(const QString&)> g_reporter;

void report(TOSGeneration g, const QString& text) {
    if (g != TOSGeneration::Client)
        return;
    // Copied under the lock and called after releasing it, so a reporter that calls
    // SetErrorReporter or Current does not block on the non-recursive mutex.
    std::function<void(const QString&)> r;
    {
        QMutexLocker lock(&g_mutex);
        r = g_reporter;
    }
    if (r)
        r(text);
}

// StrToIntDef-style: the number, or 0 when the text is not one.
int toIntOrZero(const QString& text) {
    // Blanks around the number are ignored, so " 9600 " gives 9600, while "6.3" gives 0 because
    // toInt accepts no decimal point.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

const TOSVersionData& TOSInfo::Current() {
    // The function-local static is read on the first call, thread-safely, even while an override
    // is set.
    static const TOSVersionData linuxData = ReadLinuxVersionData();
    QMutexLocker lock(&g_mutex);
    return g_override ? *g_override : linuxData;
}

void TOSInfo::SetCurrentForTesting(const TOSVersionData* data) {
    QMutexLocker lock(&g_mutex);
    g_override = data;
}

void TOSInfo::SetErrorReporter(std::function<void(const QString&)> reporter) {
    QMutexLocker lock(&g_mutex);
    g_reporter = std::move(reporter);
}

bool TOSInfo::Windows10FromRegistry(const TOSVersionData& d) {
    if (!d.registryAvailable || !d.currentVersion)
        return false;
    // Windows 10 and later still report "CurrentVersion" 6.3 for compatibility;
    // only the build number tells them apart, so it wins whenever it is there.
    const QString text = d.currentBuildNumber ? *d.currentBuildNumber : *d.currentVersion;
    // For example a build text of "19045" gives true and "9600" gives false.
    return toIntOrZero(text) > 10239;
}

TOSProduct TOSInfo::Product(const TOSVersionData& d, TOSGeneration g) {
    // Windows 9x records are told apart by minor version alone (0, 10, 90); any other minor gives
    // osUnknown.
    if (IsWin9x(d) && d.majorVersion == 4) {
        switch (d.minorVersion) {
        case 0:
            return osWin95;
        case 10:
            return osWin98;
        case 90:
            return osWinMe;
        default:
            return osUnknown;
        }
    }
    if (IsWinNT(d)) {
        if (d.majorVersion == 4 && d.minorVersion == 0)
            return osWinNT4;
        if (d.majorVersion == 5) {
            switch (d.minorVersion) {
            case 0:
                return osWin2000;
            case 1:
                return osWinXP;
            case 2:
                return osWinServer2003;
            default:
                return osUnknown;
            }
        }
        if (d.majorVersion == 6) {
            if (d.minorVersion == 0)
                return osWinVista;
            if (d.minorVersion == 1)
                return osWin7;
            // Minors 2 and 3 are mapped only for the client; the service generation falls through
            // to osUnknown, as does any major version above 6.
            if (g == TOSGeneration::Client && (d.minorVersion == 2 || d.minorVersion == 3))
                return Windows10FromRegistry(d) ? osWin10 : osWin8;
        }
    }
    return osUnknown;
}

TOSProductType TOSInfo::ProductType(const TOSVersionData& d, TOSGeneration g) {
    if (!IsWinNT(d))
        return ptNA;
    // With extended data the numeric product type decides and the registry is never consulted.
    if (d.extendedAvailable) {
        switch (d.productType) {
        case 1:
            return ptNTWorkstation;
        case 2:
            return ptNTDomainController;
        case 3:
            return ptNTServer;
        default:
            return ptUnknown;
        }
    }
    if (!d.registryAvailable) {
        report(g,
               QStringLiteral(
                   "Could not open the Registry (10).\r\nYou need Administrator rights for this program!"));
        return ptUnknown;
    }
    if (!d.productOptions)
        return ptUnknown;
    // Upper-casing makes the match case-insensitive, e.g. "ServerNT" gives ptNTAdvancedServer.
    const QString v = d.productOptions->toUpper();
    if (v == QLatin1String("WINNT"))
        return ptNTWorkstation;
    if (v == QLatin1String("LANMANNT"))
        return ptNTServer;
    if (v == QLatin1String("SERVERNT"))
        return ptNTAdvancedServer;
    return ptUnknown;
}

bool TOSInfo::IsServer(const TOSVersionData& d, TOSGeneration g) {
    const TOSProductType t = ProductType(d, g);
    return t == ptNTServer || t == ptNTDomainController || t == ptNTAdvancedServer;
}

QString TOSInfo::Edition(const TOSVersionData& d, TOSGeneration g) {
    if (!IsWinNT(d))
        return QString();
    const TOSProductType type = ProductType(d, g);
    // Without extended data the edition is the type name plus the version, e.g. an NT 4.0 record
    // with "LanmanNT" gives "Server 4.0"; an unknown type gives an empty string.
    if (!d.extendedAvailable) {
        QString e;
        switch (type) {
        case ptNTWorkstation:
            e = QStringLiteral("WorkStation");
            break;
        case ptNTServer:
            e = QStringLiteral("Server");
            break;
        case ptNTAdvancedServer:
            e = QStringLiteral("Advanced Server");
            break;
        default:
            break;
        }
        if (!e.isEmpty())
            e += QStringLiteral(" %1.%2").arg(d.majorVersion).arg(d.minorVersion);
        return e;
    }
    const TOSProduct product = Product(d, g);
    const uint32_t suite = d.suiteMask;
    // Data center is tested before enterprise, so a mask with both bits (0x0082) on Windows 2000
    // gives "Datacenter Server"; servers other than NT4, 2000 and 2003 get no edition.
    if (IsServer(d, g)) {
        switch (product) {
        case osWinNT4:
            return (suite & kSuiteEnterprise) ? QStringLiteral("Server 4.0, Enterprise Edition")
                                              : QStringLiteral("Server 4.0");
        case osWin2000:
            if (suite & kSuiteDataCenter)
                return QStringLiteral("Datacenter Server");
            if (suite & kSuiteEnterprise)
                return QStringLiteral("Advanced Server");
            return QStringLiteral("Standard Edition");
        case osWinServer2003:
            if (suite & kSuiteDataCenter)
                return QStringLiteral("DataCenter Edition");
            if (suite & kSuiteEnterprise)
                return QStringLiteral("Enterprise Edition");
            if (suite & kSuiteBlade)
                return QStringLiteral("Web Edition");
            return QStringLiteral("Standard Edition");
        default:
            return QString();
        }
    }
    switch (product) {
    case osWinNT4:
        return QStringLiteral("Workstation 4.0");
    case osWin2000:
        return QStringLiteral("Professional");
    // For XP, Media Center and Tablet take precedence over the Personal bit; workstation products
    // other than NT4, 2000 and XP get no edition.
    case osWinXP:
        if (IsMediaCenter(d))
            return QStringLiteral("Media Center Edition");
        if (IsTablet(d))
            return QStringLiteral("Tablet PC Edition");
        if (suite & kSuitePersonal)
            return QStringLiteral("Home Edition");
        return QStringLiteral("Professional");
    default:
        return QString();
    }
}

QString TOSInfo::ServicePack(const TOSVersionData& d, TOSGeneration g) {
    const TOSProduct product = Product(d, g);
    if (IsWin9x(d)) {
        if (d.csdVersion.isEmpty())
            return QString();
        // Only the first letter counts, upper-cased, so "b" on Windows 95 gives "OSR2" and "a" on
        // Windows 98 gives "SE".
        const QChar first = d.csdVersion.at(0).toUpper();
        if (product == osWin95 && (first == QLatin1Char('B') || first == QLatin1Char('C')))
            return QStringLiteral("OSR2");
        if (product == osWin98 && first == QLatin1Char('A'))
            return QStringLiteral("SE");
        return QString();
    }
    if (IsWinNT(d)) {
        // Only NT4 with exactly "Service Pack 6", in any case, can become 6a through the hotfix
        // flag; every other NT text is returned unchanged.
        if (product == osWinNT4 &&
            d.csdVersion.compare(QLatin1String("Service Pack 6"), Qt::CaseInsensitive) == 0) {
            if (!d.registryAvailable) {
                report(g, QStringLiteral("Could not open the Registry (11).\r\nYou need Administrator rights "
                                         "for this program!"));
                return d.csdVersion;
            }
            if (d.hotfixQ246009)
                return QStringLiteral("Service Pack 6a");
        }
        return d.csdVersion;
    }
    return QString();
}

QString TOSInfo::ProductName(const TOSVersionData& d, TOSGeneration g) {
    const TOSProduct p = Product(d, g);
    // Product returns only enum constants listed in the table, so the index stays within its
    // twelve entries.
    return QString::fromLatin1(kProductNames[p]);
}

QString TOSInfo::OSText(const TOSVersionData& d, TOSGeneration g) {
    // A Linux record ignores every Windows field; with no readable PRETTY_NAME the name is empty
    // and two blanks meet before the kernel release.
    if (d.isLinux)
        return QStringLiteral("Linux ") + d.linuxPrettyName + QLatin1Char(' ') + d.linuxKernelRelease;
    return ProductName(d, g) + QLatin1Char(' ') + Edition(d, g) + QLatin1Char(' ') + ServicePack(d, g);
}

TOSVersionData ReadLinuxVersionData(const QString& osReleasePath) {
    TOSVersionData d;
    d.isLinux = true;
    QFile f(osReleasePath);
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            // Every PRETTY_NAME line overwrites the one before, so the last one wins; the prefix
            // is 12 characters, hence mid(12).
            if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
                continue;
            QString v = line.mid(12);
            // Outer quotes are stripped only when both ends match, e.g. "My OS" in double quotes
            // becomes My OS; a lone or mismatched quote stays.
            if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
                v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            d.linuxPrettyName = v;
        }
    }
    struct utsname u {};
    // A failed uname leaves the kernel release empty.
    if (uname(&u) == 0)
        d.linuxKernelRelease = QString::fromUtf8(u.release);
    return d;
}
