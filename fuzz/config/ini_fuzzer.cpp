// INI documents and scrambled values from the fuzzer: the INI document must
// reproduce the input byte for byte, a value written into it reads back, and
// unscrambling must never fail in any other way than an empty result. Nothing
// here touches a file (the file round trip is config_roundtrip_fuzzer).
#include "client/config/U_inifile.h"
#include "client/config/U_parameter.h"
#include "fuzz/config/config_fuzz.h"

#include <cstdint>

namespace {

using configfuzz::check;
using configfuzz::oneLine;

void iniDocument(const QByteArray& data) {
    TIniFile ini;
    ini.Parse(data);
    check(ini.Text() == data);

    // Writing a value taken from the input and reading it back.
    const QString value = QString::fromUtf8(data.left(64));
    ini.WriteString(QStringLiteral("GENERAL"), QStringLiteral("fuzz_key"), value);
    TIniFile back;
    back.Parse(ini.Text());
    check(back.ReadString(QStringLiteral("general"), QStringLiteral("FUZZ_KEY"), QString()) ==
          oneLine(value));
    back.DeleteKey(QStringLiteral("GENERAL"), QStringLiteral("fuzz_key"));
    check(!back.ValueExists(QStringLiteral("GENERAL"), QStringLiteral("fuzz_key")));
}

void scrambled(const QByteArray& data) {
    const QString key = QString::fromUtf8(kDefaultScrambleKey);
    const QString stored = QString::fromLatin1(data);
    const QString clear = UnscrambleText(stored, key);
    // A value that reads as a text is that text's stored form, or its other form.
    if (!clear.isEmpty())
        check(UnscrambleText(ScrambleText(clear, key), key) == clear);
    if (!clear.isEmpty() && !stored.startsWith(QLatin1String(kScrambleUtf8Marker)))
        check(ScrambleText(clear, key) == stored);
    // Any text (valid UTF-16 from UTF-8 input) reads back unchanged.
    const QString text = QString::fromUtf8(data);
    check(UnscrambleText(ScrambleText(text, key), key) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    iniDocument(data);
    scrambled(data);
    return 0;
}
