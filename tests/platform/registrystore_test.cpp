#include "platform/settings/registrystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Given without a hive: the store puts its own root name in front when it writes the section line.
const QString kKey = QStringLiteral("Software\\SorvanePlayer");

// A file that cannot be opened reads as empty, the same as an empty file, so a test that relies on
// the content has to check that there is some.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check returns from this helper only; the test is marked as failed but its caller
// carries on. The file is flushed and closed when f goes out of scope, so it can be read as soon
// as this returns.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

RegistryStore parsed(const QByteArray &text)
{
    RegistryStore store;
    store.parse(text);
    return store;
}

QByteArray utf16(const QByteArray &utf8, bool bigEndian)
{
    QByteArray bytes;
    for (QChar c : QString::fromUtf8(utf8)) {
        const char low = char(c.unicode() & 0xff);
        const char high = char(c.unicode() >> 8);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

// lstat() of a path: what is there, not what a link there points at.
mode_t fileType(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

} // namespace

// Lets RegistryValue be a column type for addColumn() and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace and ahead of the first use.
Q_DECLARE_METATYPE(RegistryValue)

class RegistryStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void writesRegeditFormat();
    void readsRegeditExport();
    void namesIgnoreCase();
    void damagedInput_data();
    void damagedInput();
    void keepsWhatItDoesNotModel();
    void failedSaveKeepsOldFile();
    void saveCreatesPrivateDirectory();
    void saveFailsWhenDirectoryIsAFile();
    void readOnlyStoreNeverWrites();
    void unreadableFileIsKept_data();
    void unreadableFileIsKept();
    void oddUserFiles_data();
    void oddUserFiles();
    void storePaths();
};

void RegistryStoreTest::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<RegistryValue>("value");

    QTest::newRow("string") << "Player Position X" << RegistryValue::fromString("100");
    // Both the name and the value need escapes, and the value ends in a backslash: written bare,
    // it would escape the closing quote and run the string on into the next line.
    QTest::newRow("string with escapes")
        << "quo\"te\\name" << RegistryValue::fromString("C:\\dir\\\"x\"\\");
    QTest::newRow("string, not ASCII") << "név" << RegistryValue::fromString("Grüße 日本 ☃");
    QTest::newRow("string with line breaks")
        << "lines" << RegistryValue::fromString("one\r\ntwo\nthree\tfour");
    // The length is given because the text would otherwise end at the NUL, leaving just "a".
    QTest::newRow("string with NUL")
        << "nul" << RegistryValue::fromString(QString::fromUtf8("a\0b", 3));
    QTest::newRow("empty string") << "empty" << RegistryValue::fromString("");
    // An empty name stands for the key's default value, which the file writes as @ instead of a
    // quoted name.
    QTest::newRow("default value") << "" << RegistryValue::fromString("default");
    QTest::newRow("expand string")
        << "path" << RegistryValue::fromExpandString("%HOME%\\music;\"q\"");
    QTest::newRow("empty expand string") << "e" << RegistryValue::fromExpandString("");
    QTest::newRow("binary, 8 bytes")
        << "Volume" << RegistryValue::fromBinary(QByteArray::fromHex("000000e0a3d7e23f"));
    QTest::newRow("binary, empty") << "b0" << RegistryValue::fromBinary({});
    QByteArray big;
    // The counter wraps after 255, so each byte value occurs at least once, and 0 to 43 occur
    // twice. The list is long enough to need continued lines.
    for (int i = 0; i < 300; ++i)
        big.append(char(i));
    QTest::newRow("binary, many lines") << "big" << RegistryValue::fromBinary(big);
    QTest::newRow("dword 0") << "d0" << RegistryValue::fromDWord(0);
    QTest::newRow("dword 11000") << "emu" << RegistryValue::fromDWord(11000);
    // The largest value, 4294967295, does not fit a signed 32-bit number, so it shows up any
    // signed step on the way to the file and back.
    QTest::newRow("dword max") << "dmax" << RegistryValue::fromDWord(0xffffffffu);
}

// Puts the value under test between two plain ones. If it were written so that it swallowed or
// broke its neighbour, the list of names or the value of "after" would differ, even if the value
// itself came back right.
void RegistryStoreTest::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(RegistryValue, value);

    QTemporaryDir dir;
    const QString path = dir.filePath("user.reg");
    RegistryStore store(path);
    QVERIFY(store.setValue(kKey, "before", RegistryValue::fromDWord(1)));
    QVERIFY(store.setValue(kKey, name, value));
    QVERIFY(store.setValue(kKey, "after", RegistryValue::fromString("z")));
    QVERIFY2(store.save(), qPrintable(store.error()));

    RegistryStore again(path);
    QVERIFY(again.load());
    QVERIFY2(again.error().isEmpty(), qPrintable(again.error()));
    QCOMPARE(again.valueNames(kKey), (QList<QString>{"before", name, "after"}));
    // Comparing optionals makes a missing value fail the test, where dereferencing it would be
    // undefined.
    QCOMPARE(again.value(kKey, name), std::optional(value));
    QCOMPARE(again.value(kKey, "after"), std::optional(RegistryValue::fromString("z")));
    // Writing what was read gives the same text again.
    QCOMPARE(again.serialize(), readAll(path));
}

// Pins the exact text, so a change in order, spacing or number format shows up here. Keys and
// values are expected in the order they were first set, which is why the default value comes
// second in its section.
void RegistryStoreTest::writesRegeditFormat()
{
    RegistryStore store;
    store.setValue(kKey, "Player Position X", RegistryValue::fromString("12"));
    store.setValue(kKey, "", RegistryValue::fromString("a\"b"));
    store.setValue(kKey, "Volume",
                   RegistryValue::fromBinary(QByteArray::fromHex("000000e0a3d7e23f")));
    // The leading backslash makes no difference: this value and the next land in the same section.
    store.setValue("\\Software\\Other", "n", RegistryValue::fromDWord(42));
    store.setValue("Software\\Other", "x", RegistryValue::fromExpandString("%A%"));

    // 42 is 2a in hex, padded to eight digits. The expand string %A% is written as UTF-16 with the
    // low byte first, 25,00,41,00,25,00, and then a terminating 00,00.
    QCOMPARE(store.serialize(), QByteArray("Windows Registry Editor Version 5.00\n"
                                           "\n"
                                           "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]\n"
                                           "\"Player Position X\"=\"12\"\n"
                                           "@=\"a\\\"b\"\n"
                                           "\"Volume\"=hex:00,00,00,e0,a3,d7,e2,3f\n"
                                           "\n"
                                           "[HKEY_CURRENT_USER\\Software\\Other]\n"
                                           "\"n\"=dword:0000002a\n"
                                           "\"x\"=hex(2):25,00,41,00,25,00,00,00\n"
                                           "\n"));

    // The second argument makes a machine store, which has another root name and is read-only. It
    // needs no file for this check.
    RegistryStore machine(QString(), true);
    QCOMPARE(machine.rootName(), QString("HKEY_LOCAL_MACHINE"));

    // Long hex lists wrap as regedit wraps them, within 80 columns.
    store.setValue(kKey, "big", RegistryValue::fromBinary(QByteArray(100, '\x11')));
    // A hundred bytes take 299 characters as pairs with commas, so the value needs at least four
    // lines. The limit counts the backslash that ends a continued line.
    for (const QByteArray &line : store.serialize().split('\n'))
        QVERIFY2(line.size() <= 80, line.constData());
}

void RegistryStoreTest::readsRegeditExport()
{
    // As regedit exports, with CRLF, comments, a section without a value and
    // a REG_EXPAND_SZ spread over continued lines.
    const QByteArray text =
        "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; exported\r\n"
        "[HKEY_CURRENT_USER\\Software]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]\r\n"
        "@=\"def\"\r\n"
        "\"Player Position X\"=\"  42\"\r\n"
        "\"Long\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,4c,\\\r\n"
        "  00,45,00,25,00,5c,00,61,00,00,00\r\n"
        "\"Bin\"  =  hex:DE,AD,\\\r\n"
        "    BE,EF\r\n"
        "\"D\"=dword:FFFFFFFE\r\n"
        "\"Utf16Sz\"=hex(1):68,00,69,00,00,00\r\n"
        "\"DwordAsHex\"=hex(4):2a,00,00,00\r\n"
        "\r\n"
        "[HKCU\\Software\\Short]\r\n"
        "\"s\"=\"1\"\r\n"
        "[Software\\NoHive]\r\n"
        "\"s\"=\"2\"\r\n";
    RegistryStore store = parsed(text);
    QVERIFY2(store.error().isEmpty(), qPrintable(store.error()));
    QCOMPARE(store.value(kKey, ""), std::optional(RegistryValue::fromString("def")));
    // Spaces inside the quotes belong to the value, unlike those around the equals sign in "Bin".
    QCOMPARE(store.value(kKey, "Player Position X"),
             std::optional(RegistryValue::fromString("  42")));
    // The line break in the input falls between 4c and 00, the two bytes of the letter L, so the
    // continued lines must be joined before the UTF-16 is decoded. The terminating 00,00 is not
    // part of the value.
    QCOMPARE(store.value(kKey, "Long"),
             std::optional(RegistryValue::fromExpandString("%USERPROFILE%\\a")));
    QCOMPARE(store.value(kKey, "Bin"),
             std::optional(RegistryValue::fromBinary(QByteArray::fromHex("deadbeef"))));
    QCOMPARE(store.value(kKey, "D"), std::optional(RegistryValue::fromDWord(0xfffffffe)));
    // Type 1 is a plain string and type 4 a dword, here spelled as hex lists. They must equal
    // values made the usual way: 2a,00,00,00 has its low byte first and gives 42.
    QCOMPARE(store.value(kKey, "Utf16Sz"), std::optional(RegistryValue::fromString("hi")));
    QCOMPARE(store.value(kKey, "DwordAsHex"), std::optional(RegistryValue::fromDWord(42)));
    // The short hive name, and no hive at all, both lead to this store's own hive.
    QCOMPARE(store.value("Software\\Short", "s"), std::optional(RegistryValue::fromString("1")));
    QCOMPARE(store.value("Software\\NoHive", "s"), std::optional(RegistryValue::fromString("2")));
    // This section has no values, yet the key exists.
    QVERIFY(store.hasKey("Software"));
    QVERIFY(store.hasKey("Software\\SorvanePlayer"));
    // Keys match by whole path components: the text Sorvane starts SorvanePlayer but names no key.
    QVERIFY(!store.hasKey("Software\\Sorvane"));
    QVERIFY(!store.hasKey("Soft"));

    // regedit's own UTF-16 files read the same.
    const QString asText = QString::fromUtf8(text.mid(3));
    // Starts with the UTF-16 byte order mark for low byte first. The UTF-8 mark was cut off above,
    // so that it does not turn into a character of the text.
    QByteArray utf16("\xff\xfe", 2);
    for (QChar c : asText) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    // Comparing the written text covers the keys, names and values of both stores at once.
    QCOMPARE(parsed(utf16).serialize(), store.serialize());
}

void RegistryStoreTest::namesIgnoreCase()
{
    RegistryStore store;
    QVERIFY(store.setValue("Software\\SorvanePlayer", "Volume", RegistryValue::fromDWord(1)));
    // Outer and doubled backslashes are ignored like case, so the three calls set one value of one
    // key. The spelling used first is the one that stays, and the data of the last call wins.
    QVERIFY(store.setValue("\\SOFTWARE\\sorvaneplayer\\", "VOLUME", RegistryValue::fromDWord(2)));
    QVERIFY(store.setValue("software\\\\SorvanePlayer", "vOlUmE", RegistryValue::fromDWord(3)));
    QCOMPARE(store.keys(), QList<QString>{"Software\\SorvanePlayer"});
    QCOMPARE(store.valueNames("SOFTWARE\\SORVANEPLAYER"), QList<QString>{"Volume"});
    QCOMPARE(store.value("software\\sorvaneplayer", "volume"),
             std::optional(RegistryValue::fromDWord(3)));

    // Non-ASCII names fold too.
    store.setValue(kKey, "Größe", RegistryValue::fromDWord(4));
    // Only the ö changes between the two spellings; the ß is the same letter in both.
    QCOMPARE(store.value(kKey, "GRÖßE"), std::optional(RegistryValue::fromDWord(4)));

    // A file that spells one key twice in different case is one key.
    RegistryStore twice = parsed("Windows Registry Editor Version 5.00\n\n"
                                 "[HKEY_CURRENT_USER\\Software\\A]\n\"x\"=\"1\"\n"
                                 "[hkey_current_user\\SOFTWARE\\a]\n\"X\"=\"2\"\n\"y\"=\"3\"\n");
    QCOMPARE(twice.keys(), QList<QString>{"Software\\A"});
    QCOMPARE(twice.valueNames("Software\\A"), (QList<QString>{"x", "y"}));
    // The second section is merged into the first: its "X" overwrites the data of "x" but not the
    // spelling, and "y" is added behind it.
    QCOMPARE(twice.value("Software\\A", "x"), std::optional(RegistryValue::fromString("2")));

    // False means that there was nothing to remove.
    QVERIFY(!store.removeValue(kKey, "missing"));
    QVERIFY(store.removeValue(kKey, "VOLUME"));
    QVERIFY(!store.value(kKey, "Volume"));
    QCOMPARE(store.value(kKey, "größe"), std::optional(RegistryValue::fromDWord(4)));

    // Names that one line of the file cannot hold are refused.
    QVERIFY(!store.setValue(kKey, "a\nb", RegistryValue::fromDWord(1)));
    QVERIFY(!store.setValue("Software\\a\rb", "n", RegistryValue::fromDWord(1)));
    // Once the separators are dropped no component is left, so this is refused just like the empty
    // key below.
    QVERIFY(!store.setValue("\\", "n", RegistryValue::fromDWord(1)));
    QVERIFY(!store.createKey(""));
}

void RegistryStoreTest::damagedInput_data()
{
    QTest::addColumn<QByteArray>("text");
    // The value "good" in Software\T that must still be read, or empty.
    QTest::addColumn<QString>("good");

    // Ends after a complete value, so the rows that add damage behind it show that the damage does
    // not cost what was read before.
    const QByteArray head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\T]\n"
        "\"good\"=\"yes\"\n";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("header only") << QByteArray("Windows Registry Editor Version 5.00") << "";
    QTest::newRow("no header") << QByteArray("[HKEY_CURRENT_USER\\Software\\T]\n\"good\"=\"yes\"")
                               << "yes";
    QTest::newRow("cut in a section") << head + "[HKEY_CURRENT_USER\\Soft"
                                      << "yes";
    QTest::newRow("cut in a name") << head + "\"Vol"
                                   << "yes";
    QTest::newRow("cut after =") << head + "\"Volume\"="
                                 << "yes";
    QTest::newRow("cut in a string") << head + "\"s\"=\"abc"
                                     << "yes";
    QTest::newRow("cut in hex") << head + "\"b\"=hex:de,a"
                                << "yes";
    QTest::newRow("cut after continuation") << head + "\"b\"=hex:de,ad,\\"
                                            << "yes";
    QTest::newRow("cut in dword") << head + "\"d\"=dword:"
                                  << "yes";
    QTest::newRow("cut in hex(") << head + "\"d\"=hex(2"
                                 << "yes";
    // Nine digits, one more than a dword can have; cutting the number short would invent a value.
    QTest::newRow("dword too long") << head + "\"d\"=dword:123456789\n"
                                    << "yes";
    QTest::newRow("dword not hex") << head + "\"d\"=dword:xyz\n"
                                   << "yes";
    QTest::newRow("hex odd digits") << head + "\"b\"=hex:d,ea\n"
                                    << "yes";
    QTest::newRow("hex junk") << head + "\"b\"=hex:zz\n"
                              << "yes";
    // The type number has ten hex digits and does not fit into 32 bits.
    QTest::newRow("hex( huge type") << head + "\"b\"=hex(ffffffffff):00\n"
                                    << "yes";
    // One byte is half a UTF-16 unit, so it cannot be decoded as a string.
    QTest::newRow("hex(2) odd bytes") << head + "\"b\"=hex(2):41\n"
                                      << "yes";
    QTest::newRow("garbage after string") << head + "\"s\"=\"a\"b\n"
                                          << "yes";
    QTest::newRow("unknown type") << head + "\"s\"=qword:1\n"
                                  << "yes";
    QTest::newRow("value before any key")
        << QByteArray("Windows Registry Editor Version 5.00\n\"x\"=\"1\"\n"
                      "[HKEY_CURRENT_USER\\Software\\T]\n\"good\"=\"yes\"\n")
        << "yes";
    // The section line lacks its closing bracket. The value below it must be dropped and not
    // counted to the key before, where "no" would overwrite "yes".
    QTest::newRow("values under a broken key")
        << head + "[HKEY_CURRENT_USER\\Software\\T\n\"good\"=\"no\"\n"
        << "yes";
    // A value directly under the hive has no key path to be stored under.
    QTest::newRow("values of a hive") << QByteArray("[HKEY_CURRENT_USER]\n\"good\"=\"no\"\n") << "";
    QTest::newRow("empty key") << QByteArray("[]\n\"good\"=\"no\"\n[\\\\]\n\"good\"=\"no\"\n")
                               << "";
    // The explicit length keeps the NULs inside the literal, which would otherwise end it after
    // the s.
    QTest::newRow("NUL bytes") << head + QByteArray("\"s\0\"=\"\0\"\n\0\0\0", 12) << "yes";
    QTest::newRow("binary noise") << head + QByteArray::fromHex("00ff10fe5b5d3d22225c") << "yes";
    QTest::newRow("lone CRs") << head + "\r\r\r\"a\"=\"b\"\r"
                              << "yes";
    QTest::newRow("endless continuations") << head + "\"b\"=hex:00,\\\n\\\n\\\n\\\n"
                                           << "yes";
    // The deletion syntax of regedit removes nothing here: the value set before it is still there.
    QTest::newRow("deletions") << head + "\"good\"=-\n[-HKEY_CURRENT_USER\\Software\\T]\n"
                               << "yes";
    QTest::newRow("half a UTF-16 file") << QByteArray("\xff\xfeW\0i\0n\0[\0", 10) << "";
    QTest::newRow("invalid UTF-8") << head + "\"\xc3\x28\"=\"\xff\"\n"
                                   << "yes";
}

void RegistryStoreTest::damagedInput()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, good);

    RegistryStore store;
    store.parse(text);
    // An empty entry in the table means that no such value may exist, not that it is an empty
    // string.
    if (good.isEmpty())
        QVERIFY(!store.value("Software\\T", "good"));
    else
        QCOMPARE(store.value("Software\\T", "good"),
                 std::optional(RegistryValue::fromString(good)));
    // Whatever was read is written back and reads the same.
    const QByteArray written = store.serialize();
    RegistryStore again = parsed(written);
    // The first parse may well report an error, so that is not checked. What the store writes
    // afterwards must parse without one and give the same text again.
    QVERIFY2(again.error().isEmpty(), qPrintable(again.error()));
    QCOMPARE(again.serialize(), written);
}

void RegistryStoreTest::keepsWhatItDoesNotModel()
{
    const QByteArray text = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main\\"
                            "FeatureControl\\FEATURE_BROWSER_EMULATION]\n"
                            "\"other.exe\"=dword:00002af8\n"
                            "\n"
                            "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]\n"
                            "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
                            "\"None\"=hex(0):\n"
                            "\"Volume\"=hex:00,00,00,00,00,00,f0,3f\n"
                            "\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Foreign]\n"
                            "\"f\"=\"1\"\n";
    QTemporaryDir dir;
    const QString path = dir.filePath("user.reg");
    writeAll(path, text);

    RegistryStore store(path);
    QVERIFY(store.load());
    QVERIFY2(store.error().isEmpty(), qPrintable(store.error()));
    // Types the store does not model are listed but give no value.
    QCOMPARE(store.valueNames(kKey), (QList<QString>{"Multi", "Q", "None", "Volume"}));
    // The name is listed because the line is kept for writing, but there is no value to hand out.
    QVERIFY(!store.value(kKey, "Multi"));
    // A key of another hive is not one of this store's keys.
    QVERIFY(!store.hasKey("Software\\Foreign"));
    QVERIFY(!store.keys().contains("Software\\Foreign"));

    QVERIFY(store.setValue(kKey, "Volume", RegistryValue::fromBinary(QByteArray(8, '\0'))));
    QVERIFY(store.setValue(kKey, "Player Position X", RegistryValue::fromString("5")));
    QVERIFY(store.save());

    // The changed value keeps its place and the new one goes to the end of its key. The unknown
    // types and the section of the other hive come back letter for letter.
    QByteArray expected = text;
    expected.replace("\"Volume\"=hex:00,00,00,00,00,00,f0,3f\n",
                     "\"Volume\"=hex:00,00,00,00,00,00,00,00\n\"Player Position X\"=\"5\"\n");
    // The store ends each section with a blank line, which the last section of the input lacks.
    expected.append('\n');
    QCOMPARE(readAll(path), expected);

    // Changing a raw value replaces it.
    QVERIFY(store.setValue(kKey, "multi", RegistryValue::fromDWord(7)));
    QCOMPARE(store.value(kKey, "Multi"), std::optional(RegistryValue::fromDWord(7)));
}

void RegistryStoreTest::failedSaveKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.reg");
    RegistryStore store(path);
    store.setValue(kKey, "Player Position X", RegistryValue::fromString("1"));
    QVERIFY(store.save());
    const QByteArray before = readAll(path);

    // A disk that fills up during the write: the file size limit makes
    // write() fail with EFBIG, also for root.
    store.setValue(kKey, "big", RegistryValue::fromBinary(QByteArray(64 * 1024, 'x')));
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it leaves write() to fail with an error that the store can report.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the old one can be set again without privileges. The 64
    // KiB value takes well over 4096 bytes as hex, so the save cannot fit.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked only after the limit and the signal handler are back. A failing
    // QVERIFY returns at once and would leave both in force for the tests that follow.
    const bool saved64k = store.save();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    QVERIFY(!saved64k);
    QVERIFY(!store.error().isEmpty());
    QCOMPARE(readAll(path), before);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"user.reg"});

    // The store still holds the change and saves it once the disk has room.
    QVERIFY(store.save());
    RegistryStore again(path);
    QVERIFY(again.load());
    QCOMPARE(again.value(kKey, "big")->bytes.size(), 64 * 1024);
    QCOMPARE(again.value(kKey, "Player Position X"), std::optional(RegistryValue::fromString("1")));
}

void RegistryStoreTest::saveCreatesPrivateDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config/SorvanePlayer/user.reg");
    RegistryStore store(path);
    QVERIFY(store.load()); // missing file: empty store
    QVERIFY(store.keys().isEmpty());
    store.setValue(kKey, "a", RegistryValue::fromDWord(1));
    QVERIFY2(store.save(), qPrintable(store.error()));
    // Both levels were missing, so both must have been made for the owner alone. The mask leaves
    // out the file type bits of st_mode.
    for (const QString &sub : {QString("config"), QString("config/SorvanePlayer")}) {
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(sub)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
    QVERIFY(readAll(path).startsWith("Windows Registry Editor Version 5.00\n"));
}

void RegistryStoreTest::saveFailsWhenDirectoryIsAFile()
{
    QTemporaryDir dir;
    // A plain file in the place of the directory makes the save fail for root too, whom missing
    // permissions would not stop.
    writeAll(dir.filePath("blocker"), "not a directory");
    RegistryStore store(dir.filePath("blocker/user.reg"));
    store.setValue(kKey, "a", RegistryValue::fromDWord(1));
    QVERIFY(!store.save());
    QVERIFY(!store.error().isEmpty());
    QCOMPARE(readAll(dir.filePath("blocker")), QByteArray("not a directory"));

    // An unreadable path (a directory) is reported by load().
    RegistryStore unreadable(dir.path());
    QVERIFY(!unreadable.load());
}

void RegistryStoreTest::readOnlyStoreNeverWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("machine.reg");
    const QByteArray text = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\n"
                            "\"svcVersion\"=\"11.0.9600.18860\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Wrong]\n\"x\"=\"1\"\n";
    writeAll(path, text);

    RegistryStore store(path, true);
    QVERIFY(store.isReadOnly());
    QVERIFY(store.load());
    QCOMPARE(store.value("SOFTWARE\\Microsoft\\Internet Explorer", "svcVersion"),
             std::optional(RegistryValue::fromString("11.0.9600.18860")));
    // A section of the user hive is foreign to a machine store, so its key is not found here.
    QVERIFY(!store.hasKey("Software\\Wrong"));
    // Changes are refused at once and reported by the return value, not first when saving.
    QVERIFY(!store.setValue("Software\\X", "a", RegistryValue::fromDWord(1)));
    QVERIFY(!store.createKey("Software\\X"));
    QVERIFY(!store.removeValue("SOFTWARE\\Microsoft\\Internet Explorer", "svcVersion"));
    QVERIFY(!store.save());
    QCOMPARE(readAll(path), text);

    // Saving a read-only store never creates its file either.
    RegistryStore missing(dir.filePath("none/machine.reg"), true);
    QVERIFY(!missing.save());
    QVERIFY(!QFileInfo::exists(dir.filePath("none")));
}

void RegistryStoreTest::unreadableFileIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    // The limit is inclusive: a file of exactly kMaxFileSize bytes still loads.
    QTest::newRow("settings file at the size limit") << QStringLiteral("padded") << true;
    QTest::newRow("one byte over the limit") << QStringLiteral("over") << false;
    QTest::newRow("fifty megabytes") << QStringLiteral("huge") << false;
    // Opening a pipe for reading normally waits for a writer, so a store that simply opened it
    // would hang here.
    QTest::newRow("a named pipe") << QStringLiteral("fifo") << false;
}

// A settings file the store will not read stays as it is: the store does not
// take its memory to read it, and does not replace it with what it holds.
void RegistryStoreTest::unreadableFileIsKept()
{
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    const QString fixture = QFINDTESTDATA("fixtures/user.reg");
    QVERIFY(!fixture.isEmpty());
    const QByteArray settings = readAll(fixture);
    QVERIFY(settings.size() > 100);

    QTemporaryDir dir;
    const QString path = dir.filePath("user.reg");
    QByteArray text = settings;
    if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        const qint64 size = kind == u"padded" ? RegistryStore::kMaxFileSize
                            : kind == u"over" ? RegistryStore::kMaxFileSize + 1
                                              : 50 * 1024 * 1024;
        // Comment lines: a file that would read as the same settings.
        const QByteArray line = ";" + QByteArray(77, '-') + "\r\n";
        while (text.size() + line.size() <= size)
            text += line;
        text += ";" + QByteArray(size - text.size() - 3, '-') + "\r\n";
        QCOMPARE(text.size(), size);
        writeAll(path, text);
    }

    RegistryStore store(path);
    QCOMPARE(store.load(), readable);
    const auto volume = store.value(kKey, "Volume");
    QCOMPARE(volume.has_value(), readable);
    QCOMPARE(store.value(kKey, "Player Position X").has_value(), readable);
    if (readable) {
        QCOMPARE(volume->bytes, QByteArray::fromHex("000000a0703de23f"));
        QVERIFY2(store.error().isEmpty(), qPrintable(store.error()));
    } else {
        QVERIFY(store.error().contains(path));
        QVERIFY(store.keys().isEmpty());
    }

    // A refused file makes the store read-only for the run.
    QCOMPARE(store.isReadOnly(), !readable);
    QCOMPARE(store.setValue(kKey, "Volume", RegistryValue::fromBinary(QByteArray(8, '\0'))),
             readable);
    QCOMPARE(store.save(), readable);
    if (readable) {
        QVERIFY(RegistryStore(path).load());
        return;
    }
    QVERIFY(!store.error().isEmpty());
    if (kind == u"fifo")
        QVERIFY(QFileInfo(path).isFile() == false && QFileInfo::exists(path));
    else
        QCOMPARE(readAll(path), text);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QStringList{"user.reg"});
}

void RegistryStoreTest::oddUserFiles_data()
{
    QTest::addColumn<QByteArray>("text"); // of the file, or of the link's target
    // "" a file; "own" a link to a file of this user; "chain" a link to such
    // a link; "foreign" a link to another user's file; "dangling" a link to
    // nothing; "pipe" a link to a named pipe.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("loads");
    // Where the save lands: "file" user.reg as a regular file, "target" the
    // link's target with the link kept, "nowhere" when nothing is written.
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("keptAsBad");

    const QString fixture = QFINDTESTDATA("fixtures/user.reg");
    const QByteArray good = readAll(fixture);
    QVERIFY(good.startsWith("Windows Registry Editor Version 5.00"));
    QByteArray oversize = good;
    oversize += QByteArray(int(RegistryStore::kMaxFileSize), ';') + "\r\n";
    const QByteArray ini = "[General]\nvolume=0.57\nposition=@Point(412 188)\n";

    QTest::newRow("a settings file") << good << "" << true << "file" << false;
    QTest::newRow("over the size limit: read-only this run")
        << oversize << "" << false << "nowhere" << false;
    QTest::newRow("link to the user's own file: written through")
        << good << "own" << true << "target" << false;
    QTest::newRow("link to a link to the user's own file")
        << good << "chain" << true << "target" << false;
    QTest::newRow("link to another user's file: the link is replaced")
        << good << "foreign" << true << "file" << false;
    QTest::newRow("dangling link: the link is replaced")
        << QByteArray() << "dangling" << true << "file" << false;
    QTest::newRow("link to a named pipe: read-only this run")
        << QByteArray() << "pipe" << false << "nowhere" << false;
    QTest::newRow("link to an oversized own file: read-only this run")
        << oversize << "own" << false << "nowhere" << false;
    QTest::newRow("another format: kept as .bad") << ini << "" << true << "file" << true;
    QTest::newRow("UTF-16 without a byte order mark: kept as .bad")
        << utf16(good, false) << "" << true << "file" << true;
    QTest::newRow("UTF-16 big-endian: kept as .bad")
        << QByteArray("\xfe\xff") + utf16(good, true) << "" << true << "file" << true;
    QTest::newRow("UTF-16 cut inside a character: kept as .bad")
        << QByteArray("\xff\xfe") + utf16(good, false).chopped(1) << "" << true << "file" << true;
    QTest::newRow("Latin-1 text: kept as .bad") << good + "\"City\"=\"K\xf6ln\"\r\n"
                                                << "" << true << "file" << true;
    QTest::newRow("UTF-8 cut inside a character: kept as .bad") << good + "\"Station\"=\"Gr\xc3"
                                                                << "" << true << "file" << true;
    QTest::newRow("unparsable behind a link to the user's own file")
        << ini << "own" << true << "target" << true;
    QTest::newRow("damaged lines below the header: no copy")
        << good + "\"b\"=hex:zz\r\nnot a line\r\n\"Vol"
        << "" << true << "file" << false;
    QTest::newRow("empty file: no copy") << QByteArray() << "" << true << "file" << false;
}

// The user's settings file as odd as it gets under the test's own
// XDG_CONFIG_HOME, over two runs that each save twice (the emulation value
// at the first show, the settings at exit).
void RegistryStoreTest::oddUserFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, link);
    QFETCH(bool, loads);
    QFETCH(QString, written);
    QFETCH(bool, keptAsBad);

    const QString path = RegistryStore::userStorePath();
    QVERIFY(path.startsWith(qEnvironmentVariable("SORVANE_TEST_HOME")));
    const QString dir = QFileInfo(path).absolutePath();
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    // A dotfile repository elsewhere.
    QTemporaryDir repository;
    const QString target = link.isEmpty() ? path : repository.filePath("user.reg");
    const QByteArray nativeTarget = QFile::encodeName(target);
    if (link == u"pipe") {
        QCOMPARE(::mkfifo(nativeTarget.constData(), 0600), 0);
    } else if (link != u"dangling") {
        writeAll(target, text);
        QCOMPARE(::chmod(nativeTarget.constData(), 0644), 0);
    }
    if (link == u"foreign") {
        if (::geteuid() != 0)
            QSKIP("Giving a file to another user takes root");
        QCOMPARE(::chown(nativeTarget.constData(), 65534, 65534), 0);
    }
    if (link == u"chain") {
        QVERIFY(QFile::link(target, repository.filePath("middle.reg")));
        QVERIFY(QFile::link(repository.filePath("middle.reg"), path));
    } else if (!link.isEmpty()) {
        QVERIFY(QFile::link(target, path));
    }

    RegistryStore store(path);
    QCOMPARE(store.load(), loads);
    QCOMPARE(store.isReadOnly(), !loads);
    QCOMPARE(store.isUnparsable(), keptAsBad);
    QCOMPARE(store.setValue(kKey, "Player Position X", RegistryValue::fromString("7")), loads);
    QCOMPARE(store.save(), loads);
    QCOMPARE(store.setValue(kKey, "Player Position Y", RegistryValue::fromString("8")), loads);
    QCOMPARE(store.save(), loads);

    const bool linkStays = !link.isEmpty() && written != u"file";
    QCOMPARE(fileType(path), linkStays ? mode_t(S_IFLNK) : mode_t(S_IFREG));
    if (written == u"nowhere") {
        QVERIFY(!store.error().isEmpty());
        if (link == u"pipe")
            QCOMPARE(fileType(target), mode_t(S_IFIFO));
        else
            QCOMPARE(readAll(target), text);
    } else {
        QVERIFY2(store.error().isEmpty(), qPrintable(store.error()));
        QCOMPARE(readAll(path), store.serialize());
        // A target that is written keeps its permissions; one that is not
        // written keeps its text.
        struct stat st = {};
        if (written == u"target") {
            QCOMPARE(::stat(nativeTarget.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0644u);
        } else if (!link.isEmpty() && link != u"dangling") {
            QCOMPARE(readAll(target), text);
        }
        if (link == u"dangling")
            QVERIFY(!QFileInfo::exists(target));
        if (link == u"foreign") {
            QCOMPARE(::stat(nativeTarget.constData(), &st), 0);
            QCOMPARE(st.st_uid, uid_t(65534));
        }
    }
    QStringList files{"user.reg"};
    if (keptAsBad) {
        files.append("user.reg.bad");
        QCOMPARE(fileType(store.badCopyPath()), mode_t(S_IFREG));
        QCOMPARE(readAll(store.badCopyPath()), text);
    }
    // Nothing half-written is left either.
    QCOMPARE(
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        files);
    if (!loads)
        return;

    // The next run reads the file it wrote, and keeps no copy of it.
    RegistryStore next(path);
    QVERIFY(next.load());
    QVERIFY2(next.error().isEmpty(), qPrintable(next.error()));
    QCOMPARE(next.value(kKey, "Player Position Y"), std::optional(RegistryValue::fromString("8")));
    QVERIFY(next.setValue(kKey, "Player Position X", RegistryValue::fromString("9")));
    QVERIFY(next.save());
    if (keptAsBad)
        QCOMPARE(readAll(next.badCopyPath()), text);
    QCOMPARE(
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        files);
}

void RegistryStoreTest::storePaths()
{
    QTemporaryDir dir;
    const QByteArray oldHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");

    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("home")));
    QCOMPARE(RegistryStore::userStorePath(), dir.filePath("home/SorvanePlayer/user.reg"));
    // A relative path does not count, so the store falls back to .config in the home directory.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    QCOMPARE(RegistryStore::userStorePath(), QDir::homePath() + "/.config/SorvanePlayer/user.reg");

    QDir(dir.path()).mkpath("b/SorvanePlayer");
    QDir(dir.path()).mkpath("c/SorvanePlayer");
    // Empty files will do, since only their presence is looked for.
    writeAll(dir.filePath("b/SorvanePlayer/machine.reg"), "");
    writeAll(dir.filePath("c/SorvanePlayer/machine.reg"), "");
    // The list is searched in order: a has no file, the empty and the relative entry are passed
    // over, and b comes before c, so b is the answer.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("a") + "::rel:" + dir.filePath("b") +
                                                 ":" + dir.filePath("c")));
    QCOMPARE(RegistryStore::machineStorePath(), dir.filePath("b/SorvanePlayer/machine.reg"));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("a")));
    // With no machine file in any listed directory the path is empty, not a guess at where one
    // might go.
    QCOMPARE(RegistryStore::machineStorePath(), QString());

    qputenv("XDG_CONFIG_HOME", oldHome);
    qputenv("XDG_CONFIG_DIRS", oldDirs);
}

QTEST_GUILESS_MAIN(RegistryStoreTest)
#include "registrystore_test.moc"
