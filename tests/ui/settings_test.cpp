/*
 * Pins down how the window position and the volume are turned into registry values and back.
 * Positions are stored as decimal text and go through textToInt(); the volume is a float stored as
 * the eight bytes of a double. The reading tests put raw values into an in-memory RegistryStore
 * and check the fallbacks, -1 for a position and 1.0 for the volume. The writing tests look at the
 * raw values and bytes, and volumeToPosition() is checked by itself as the step from volume to
 * slider.
 */
#include "ui/settings.h"

#include <QTest>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <limits>

namespace {

const QString kKey = QString::fromLatin1(Settings::kKey);

// Takes the lowest byte first by shifting, so the result does not depend on the host's byte order.
// 0.25 has the bits 3FD0000000000000 and gives six zero bytes, then d0 and 3f.
QByteArray leDouble(double value)
{
    QByteArray bytes(8, '\0');
    const auto bits = std::bit_cast<quint64>(value);
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(bits >> (8 * i));
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(RegistryValue)

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by name and runs it once per row, so a test and its
    // _data slot must be renamed together.
    void textToInt_data();
    void textToInt();
    void readPosition_data();
    void readPosition();
    void readVolume_data();
    void readVolume();
    void writesWhatItReadsBack();
    void writesOnlyVolumesInRange_data();
    void writesOnlyVolumesInRange();
    void volumeToPosition_data();
    void volumeToPosition();
};

// The expected -99 is the fallback that textToInt() below passes in; no valid row has that value,
// so a refusal can't be mistaken for a number. Blanks are accepted in front but not behind or
// after the sign, and one bad character refuses the whole text.
void SettingsTest::textToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << "42" << 42;
    QTest::newRow("leading blanks") << "   42" << 42;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("minus") << "-7" << -7;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("dollar hex") << "$1F" << 31;
    QTest::newRow("0x hex") << "0x1f" << 31;
    QTest::newRow("0X hex") << "0X1F" << 31;
    QTest::newRow("negative hex") << "-$10" << -16;
    // Hex may fill all 32 bits and is then read as two's complement, hence -1, while decimal has
    // to fit the signed range: 2147483648 is refused.
    QTest::newRow("hex, all bits") << "$FFFFFFFF" << -1;
    QTest::newRow("hex, 33 bits") << "$100000000" << -99;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    QTest::newRow("int min") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("above int max") << "2147483648" << -99;
    QTest::newRow("below int min") << "-2147483649" << -99;
    QTest::newRow("many digits") << QString(400, QLatin1Char('9')) << -99;
    QTest::newRow("trailing letters") << "12abc" << -99;
    QTest::newRow("trailing blank") << "12 " << -99;
    QTest::newRow("empty") << "" << -99;
    QTest::newRow("blanks only") << "   " << -99;
    QTest::newRow("sign only") << "-" << -99;
    QTest::newRow("dollar only") << "$" << -99;
    QTest::newRow("0x only") << "0x" << -99;
    QTest::newRow("hex digit in decimal") << "1F" << -99;
    QTest::newRow("two signs") << "--1" << -99;
    QTest::newRow("blank after sign") << "- 1" << -99;
    QTest::newRow("decimal point") << "1.5" << -99;
    // These are digits to Unicode, but only ASCII ones count.
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662") << -99;
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uff11") << -99;
}

void SettingsTest::textToInt()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(Settings::textToInt(text, -99), expected);
}

// The registry type decides first: both string types are read as text, while a dword gives -1 even
// though 5 would be a usable number. Variables are not expanded, so %X% is just text that is no
// number.
void SettingsTest::readPosition_data()
{
    QTest::addColumn<std::optional<RegistryValue>>("stored");
    QTest::addColumn<int>("expected");

    QTest::newRow("absent") << std::optional<RegistryValue>() << -1;
    QTest::newRow("decimal string") << std::optional(RegistryValue::fromString("120")) << 120;
    QTest::newRow("blank and sign") << std::optional(RegistryValue::fromString(" -30")) << -30;
    QTest::newRow("hex string") << std::optional(RegistryValue::fromString("0x10")) << 16;
    QTest::newRow("not a number") << std::optional(RegistryValue::fromString("12abc")) << -1;
    QTest::newRow("expand string, not expanded")
        << std::optional(RegistryValue::fromExpandString("64")) << 64;
    QTest::newRow("expand string with a variable")
        << std::optional(RegistryValue::fromExpandString("%X%")) << -1;
    QTest::newRow("dword") << std::optional(RegistryValue::fromDWord(5)) << -1;
    QTest::newRow("binary") << std::optional(RegistryValue::fromBinary("12")) << -1;
}

void SettingsTest::readPosition()
{
    QFETCH(std::optional<RegistryValue>, stored);
    QFETCH(int, expected);

    RegistryStore store;
    // An empty optional leaves the value unset, which is the absent case.
    if (stored)
        QVERIFY(store.setValue(kKey, "Player Position X", *stored));
    // Y is set in every row, to show that a missing or bad X doesn't affect it.
    store.setValue(kKey, "Player Position Y", RegistryValue::fromString("7"));
    QCOMPARE(Settings::readPosition(store, Settings::kPositionX), expected);
    QCOMPARE(Settings::readPosition(store, Settings::kPositionY), 7);
}

// Only a binary value of exactly eight bytes counts; otherwise the volume is 1.0. What is read is
// not clamped, so 1.5 comes back as it is.
void SettingsTest::readVolume_data()
{
    QTest::addColumn<std::optional<RegistryValue>>("stored");
    QTest::addColumn<float>("expected");

    QTest::newRow("absent") << std::optional<RegistryValue>() << 1.0f;
    QTest::newRow("8-byte double")
        << std::optional(RegistryValue::fromBinary(leDouble(0.25))) << 0.25f;
    QTest::newRow("0.57 narrowed")
        << std::optional(RegistryValue::fromBinary(leDouble(0.57))) << 0.57f;
    QTest::newRow("zero") << std::optional(RegistryValue::fromBinary(leDouble(0.0))) << 0.0f;
    QTest::newRow("1.5 kept for the slider")
        << std::optional(RegistryValue::fromBinary(leDouble(1.5))) << 1.5f;
    QTest::newRow("4 bytes") << std::optional(
                                    RegistryValue::fromBinary(QByteArray::fromHex("0000803f")))
                             << 1.0f;
    // Reading just the first eight bytes would give 0.5 here.
    QTest::newRow("9 bytes") << std::optional(RegistryValue::fromBinary(leDouble(0.5) + '\0'))
                             << 1.0f;
    QTest::newRow("string") << std::optional(RegistryValue::fromString("0.5")) << 1.0f;
    QTest::newRow("dword") << std::optional(RegistryValue::fromDWord(0)) << 1.0f;
    QTest::newRow("NaN") << std::optional(RegistryValue::fromBinary(leDouble(std::nan(""))))
                         << 1.0f;
    // Finite as a double but too large for a float, so it arrives as infinity; volumeToPosition()
    // must cope with that.
    QTest::newRow("beyond float") << std::optional(RegistryValue::fromBinary(leDouble(1e300)))
                                  << std::numeric_limits<float>::infinity();
}

void SettingsTest::readVolume()
{
    QFETCH(std::optional<RegistryValue>, stored);
    QFETCH(float, expected);

    RegistryStore store;
    if (stored)
        QVERIFY(store.setValue(kKey, "Volume", *stored));
    QCOMPARE(Settings::readVolume(store), expected);
}

void SettingsTest::writesWhatItReadsBack()
{
    RegistryStore store;
    Settings::writePosition(store, Settings::kPositionX, -1);
    // The lowest value has no positive counterpart in 32 bits, so parsing its digits into an int
    // and negating afterwards would overflow.
    Settings::writePosition(store, Settings::kPositionY, std::numeric_limits<qint32>::min());
    Settings::writeVolume(store, 0.57f);

    QCOMPARE(store.value(kKey, "Player Position X"),
             std::optional(RegistryValue::fromString("-1")));
    QCOMPARE(store.value(kKey, "Player Position Y"),
             std::optional(RegistryValue::fromString("-2147483648")));
    // The float widened, not the decimal 0.57.
    const QByteArray bytes = store.value(kKey, "Volume")->bytes;
    QCOMPARE(bytes.toHex(), QByteArray("000000a0703de23f"));
    QCOMPARE(std::bit_cast<double>(qFromLittleEndian<quint64>(bytes.constData())),
             0.5699999928474426);
    QVERIFY(store.serialize().contains("\"Volume\"=hex:00,00,00,a0,70,3d,e2,3f\n"));

    QCOMPARE(Settings::readVolume(store), 0.57f);
    QCOMPARE(Settings::readPosition(store, Settings::kPositionY),
             std::numeric_limits<qint32>::min());
    // Widened to double, 0.57f times 100 is about 56.9999993: rounding gives 57 where cutting off
    // would give 56.
    QCOMPARE(Settings::volumeToPosition(Settings::readVolume(store)), 57);
}

void SettingsTest::writesOnlyVolumesInRange_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<double>("stored");

    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("silent") << 0.0f << 0.0;
    QTest::newRow("full") << 1.0f << 1.0;
    QTest::newRow("0.57 widened") << 0.57f << 0.5699999928474426;
    QTest::newRow("below silence") << -0.5f << 0.0;
    QTest::newRow("negative zero") << -0.0f << 0.0;
    QTest::newRow("minus infinity") << -inf << 0.0;
    QTest::newRow("above full") << 1.5f << 1.0;
    QTest::newRow("plus infinity") << inf << 1.0;
    // NaN fails every ordering comparison, so range checks alone could let it through. It is
    // written as 1.0, the same volume readVolume() falls back to.
    QTest::newRow("NaN, as unreadable") << std::numeric_limits<float>::quiet_NaN() << 1.0;
}

void SettingsTest::writesOnlyVolumesInRange()
{
    QFETCH(float, volume);
    QFETCH(double, stored);

    RegistryStore store;
    Settings::writeVolume(store, volume);
    // Bit for bit: no negative zero either.
    QCOMPARE(store.value(kKey, "Volume")->bytes.toHex(), leDouble(stored).toHex());
    // Compared as numbers, where -0.0 equals 0.0; only the byte comparison above tells them apart.
    QCOMPARE(Settings::boundedVolume(volume), float(stored));
}

// The position is the volume times 100, rounded to nearest with ties going to the even number:
// 12.5 becomes 12, 37.5 becomes 38 and 62.5 becomes 62. It isn't limited to 0 to 100 here.
void SettingsTest::volumeToPosition_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<int>("position");

    QTest::newRow("silent") << 0.0f << 0;
    QTest::newRow("full") << 1.0f << 100;
    QTest::newRow("0.57") << 0.57f << 57;
    QTest::newRow("0.29, just below .5 in double") << 0.29f << 29;
    QTest::newRow("0.125 tie to even, down") << 0.125f << 12;
    QTest::newRow("0.375 tie to even, up") << 0.375f << 38;
    QTest::newRow("0.625 tie to even, down") << 0.625f << 62;
    QTest::newRow("0.005 below the tie") << 0.005f << 0;
    QTest::newRow("1.5 not clamped here") << 1.5f << 150;
    QTest::newRow("negative") << -0.25f << -25;
    // Converting a floating-point value outside int's range is undefined in C++, so such volumes
    // have to be caught before the conversion.
    QTest::newRow("infinite saturates")
        << std::numeric_limits<float>::infinity() << std::numeric_limits<int>::max();
    QTest::newRow("huge saturates")
        << std::numeric_limits<float>::max() << std::numeric_limits<int>::max();
    // Unlike boundedVolume(), which turns NaN into 1.0, this gives 0.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0;
}

void SettingsTest::volumeToPosition()
{
    QFETCH(float, volume);
    QFETCH(int, position);
    QCOMPARE(Settings::volumeToPosition(volume), position);
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
