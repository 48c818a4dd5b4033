// Firmware classes, configuration file names and matching, adapter choice.

#include "client/devconfig/config_files.h"
#include "client/devconfig/firmware.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace devconfig;

// Per the cases, the number is 100 times the first part plus 10 times the second plus the third,
// so "3.12.5" gives 300 + 120 + 5 = 425; a part that is not a number counts as 0, and text lacking
// "Version " or the trailing " --" gives all zeros.
TEST(DevconfigFirmware, DecodesVersionText) {
    struct Case {
        const char* text;
        int number, p1, p2, p3;
    };
    const Case cases[] = {
        {"Version 3.2.1 --", 321, 3, 2, 1},
        {"Router OS\nVersion 1.1.1 -- built 2020", 111, 1, 1, 1},
        {"Version 3.2.0 --", 320, 3, 2, 0},
        {"Version 4.x.2 --", 402, 4, 0, 2},
        {"Version 3.12.5 --", 425, 3, 12, 5},
        {"Version 3.2.1", 0, 0, 0, 0},
        {"3.2.1 --", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"Version --", 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const TFirmwareVersion v = decodeFirmwareVersion(QString::fromLatin1(k.text));
        EXPECT_EQ(v.number, k.number);
        EXPECT_EQ(v.part1, k.p1);
        EXPECT_EQ(v.part2, k.p2);
        EXPECT_EQ(v.part3, k.p3);
    }
}

// Per the cases, each type family gets its class only from a minimum version up and 0 below it; a
// type matching two families gets the class of only one of them, as the last two cases show.
TEST(DevconfigFirmware, ClassesByDeviceFamily) {
    struct Case {
        const char* type;
        int version, cls;
    };
    const Case cases[] = {
        {"KX300", 320, 0},     {"KX300", 321, 1},     {"TQX7-A", 111, 2},   {"TQX7-A", 110, 0},
        {"TQX52", 107, 3},     {"TQX52", 106, 0},     {"R410-221", 107, 3}, {"410-222", 200, 3},
        {"TQX52TQX7", 107, 0}, {"TQX52TQX7", 111, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        EXPECT_EQ(getvalidFirmwareVersion(k.version, QString::fromLatin1(k.type)), k.cls);
    }
}

TEST(DevconfigFirmware, ActivationCommandUsesTheBaseName) {
    // Class 1 uses the config_man.sh script and classes 2 and 3 the cp_cfg command, each with the
    // file's base name under /var/tmp; a name with shell characters is single-quoted, and an
    // embedded quote becomes '\'' so the shell reads one word.
    EXPECT_EQ(ActivationCommand(1, QStringLiteral("/data/A.1.P.klb")),
              QStringLiteral("/bin/config_man.sh /var/tmp/A.1.P.klb"));
    EXPECT_EQ(ActivationCommand(2, QStringLiteral("/data/A.1.P.klbx")),
              QStringLiteral("/etc/rc.d/init.d/cfg cp_cfg /var/tmp/A.1.P.klbx"));
    EXPECT_EQ(ActivationCommand(3, QStringLiteral("/d/A.1.x;reboot $(id).klb")),
              QStringLiteral("/etc/rc.d/init.d/cfg cp_cfg /var/tmp/'A.1.x;reboot $(id).klb'"));
    EXPECT_EQ(ActivationCommand(1, QStringLiteral("/d/it's.klb")),
              QStringLiteral("/bin/config_man.sh /var/tmp/'it'\\''s.klb'"));
}

TEST(DevconfigFiles, EntriesAndMatching) {
    // The extension is dropped and type and serial are split off at the first two dots, so further
    // dots stay in the name; an empty serial stays as an empty field.
    EXPECT_EQ(ConfigFileEntry(QStringLiteral("A.123.Plant.klb")), QStringLiteral("A|123|Plant"));
    EXPECT_EQ(ConfigFileEntry(QStringLiteral("A.123.Plant.North.klb")), QStringLiteral("A|123|Plant.North"));
    EXPECT_EQ(ConfigFileEntry(QStringLiteral("A..Plant.klbx")), QStringLiteral("A||Plant"));
    const TConfigEntry e = SplitConfigEntry(QStringLiteral("A|123|Plant.North"));
    EXPECT_EQ(e.type, QStringLiteral("A"));
    EXPECT_EQ(e.serial, QStringLiteral("123"));
    EXPECT_EQ(e.name, QStringLiteral("Plant.North"));

    // An entry with a serial matches on the serial alone, whatever the type; an entry without one
    // matches every device of its type.
    const TConfigEntry bySerial = SplitConfigEntry(QStringLiteral("A|123|Plant"));
    EXPECT_TRUE(DeviceMatches(bySerial, QStringLiteral("123"), QStringLiteral("B")));
    EXPECT_FALSE(DeviceMatches(bySerial, QStringLiteral("456"), QStringLiteral("A")));
    const TConfigEntry byType = SplitConfigEntry(QStringLiteral("A||Plant"));
    EXPECT_TRUE(DeviceMatches(byType, QStringLiteral("123"), QStringLiteral("A")));
    EXPECT_TRUE(DeviceMatches(byType, QStringLiteral("456"), QStringLiteral("A")));
    EXPECT_FALSE(DeviceMatches(byType, QStringLiteral("456"), QStringLiteral("B")));
}

TEST(DevconfigFiles, FolderListingAndKlbxFallback) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto touch = [&](const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch("B.9.North.klbx");
    touch("A.123.Plant.North.klb");
    touch("notes.txt");
    // Only .klb and .klbx files are listed, and the result is in name order although the B file
    // was created first.
    EXPECT_EQ(LoadConfigFileEntries(dir.path()),
              (QStringList{QStringLiteral("A|123|Plant.North"), QStringLiteral("B|9|North")}));
    // The .klbx file is used only while no .klb exists; with neither present, the .klb path is
    // still returned.
    EXPECT_EQ(TransferFilePath(dir.path(), QStringLiteral("B"), QStringLiteral("9"), QStringLiteral("North")),
              dir.filePath(QStringLiteral("B.9.North.klbx")));
    touch("B.9.North.klb");
    EXPECT_EQ(TransferFilePath(dir.path(), QStringLiteral("B"), QStringLiteral("9"), QStringLiteral("North")),
              dir.filePath(QStringLiteral("B.9.North.klb")));
    EXPECT_EQ(TransferFilePath(dir.path(), QStringLiteral("C"), QString(), QStringLiteral("X")),
              dir.filePath(QStringLiteral("C..X.klb")));
}

namespace {
// Builds an adapter record with only its IP and its name set.
tNetworkInterface Adapter(const char* ip, const char* name) {
    tNetworkInterface a;
    a.AddrIP = QString::fromLatin1(ip);
    a.Adaptername = QString::fromLatin1(name);
    return a;
}
} // namespace

TEST(DevconfigAdapters, ChoiceFromConfigBindIP) {
    const tNetworkInterfaceList all{Adapter("0.0.0.0", "tap"), Adapter("192.168.1.10", "eth0"),
                                    Adapter("192.168.1.1", "eth1")};
    // The adapter with the any address is dropped as unusable.
    const tNetworkInterfaceList usable = UsableAdapters(all);
    ASSERT_EQ(usable.size(), 2);
    // An entry joins IP and adapter name with "|".
    EXPECT_EQ(AdapterEntry(usable[0]), QStringLiteral("192.168.1.10|eth0"));

    // A bind IP that matches an adapter selects it, with nothing to save and no warning.
    TAdapterChoice c = ChooseAdapter(usable, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(c.index, 1);
    EXPECT_FALSE(c.save);
    EXPECT_EQ(c.warning, TAdapterWarning::None);

    // An unset bind IP picks the first non-loopback adapter, asks for it to be saved and warns as
    // on first use.
    c = ChooseAdapter({Adapter("127.0.0.1", "lo"), Adapter("10.0.0.5", "eth0")}, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(c.index, 1);
    EXPECT_EQ(c.bindIP, QStringLiteral("10.0.0.5"));
    EXPECT_TRUE(c.save);
    EXPECT_EQ(c.warning, TAdapterWarning::FirstTime);

    // An unknown bind IP falls back to the first adapter and warns NotFound.
    c = ChooseAdapter(usable, QStringLiteral("172.16.0.1"));
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.bindIP, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(c.warning, TAdapterWarning::NotFound);

    // With only a loopback adapter, index 0 is chosen but nothing is saved.
    c = ChooseAdapter({Adapter("127.0.0.1", "lo")}, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(c.index, 0);
    EXPECT_FALSE(c.save);
    EXPECT_EQ(c.warning, TAdapterWarning::FirstTime);

    // An empty list gives index -1, which callers have to check before indexing.
    EXPECT_EQ(ChooseAdapter({}, QStringLiteral("0.0.0.0")).index, -1);
}
