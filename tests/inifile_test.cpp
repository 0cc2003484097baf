/*
 * Pins the number parser and the way IniFile reads and changes a settings file, down to the byte.
 * The fixture tests put raw bytes into a temporary folder or start without a file, go through an
 * IniFile bound to that path, and compare the values read or the bytes left behind. One IniFile
 * object often outlives several rewrites of its file, which works because reads go back to the
 * disk. The parser test needs no file and stands outside the fixture.
 */
#include "platform/IniFile.h"
#include "support/IniFileFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Leading blanks are skipped but trailing ones are refused, and a sign must touch its digits. Hex
// starts with $, x or 0x and may fill all 32 bits, so $FFFFFFFF is -1 and $80000000 is INT_MIN,
// while a ninth significant digit fails. Decimal texts have to fit the signed range instead:
// 2147483648 is refused although $80000000 is not.
TEST(TryStrToInt32, ConvertsDecimalAndHexTexts) {
    struct Case {
        const char* text;
        bool ok;
        // Ignored when ok is false; the loop then expects its own start value back.
        int value;
    };
    // "-$80000000" is the corner of the hex rule: the bits already mean INT_MIN, and negating them
    // within 32 bits gives INT_MIN again. "00x1" fails because the prefix allows a single zero
    // before the x.
    const Case cases[] = {
        {" 45", true, 45},
        {"\t 45", true, 45},
        {"0x1E", true, 30},
        {"$1E", true, 30},
        {"x1F", true, 31},
        {"X1f", true, 31},
        {"0X1f", true, 31},
        {"$000000001", true, 1},
        {"+7", true, 7},
        {"-0", true, 0},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"$7FFFFFFF", true, INT_MAX},
        {"$80000000", true, INT_MIN},
        {"$FFFFFFFF", true, -1},
        {"-$1", true, -1},
        {"-0x10", true, -16},
        {"-$80000000", true, INT_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"$100000000", false, 0},
        {"$FFFFFFFFFFFFFFFFF", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"45s", false, 0},
        {"1 ", false, 0},
        {"5 5", false, 0},
        {"- 5", false, 0},
        {"+-5", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"x", false, 0},
        {"$G", false, 0},
        {"00x1", false, 0},
        {"1.5", false, 0},
        {"\xEF\xBC\x91", false, 0}, // a full-width digit one
    };
    for (const Case& c : cases) {
        // A start value that no row converts to, so a failed conversion that wrote 0 or a partial
        // number into it would show.
        int value = 12345;
        EXPECT_EQ(TryStrToInt32(QString::fromUtf8(c.text), value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
}

// The text passes through ReadString's clean-up before it is parsed. That is why "45 " and "'12'"
// give numbers here, although TryStrToInt32 itself refuses a trailing blank.
TEST_F(IniFileTest, ReadIntegerAndReadBoolFollowTheNumberRules) {
    IniFile ini(path());
    // Replaces the whole file with one section and one key. The IniFile above was built before the
    // file existed and still has to see each new text.
    const auto store = [this](const char* raw) {
        writeBytes(path(), QByteArray("[Allgemein]\nWert=") + raw + "\n");
    };

    struct IntCase {
        const char* raw;
        int expected;
    };
    // -99 is the default passed to ReadInteger and no row's stored number, so getting it back
    // means the text was rejected. An empty value counts as no number and gives the default too.
    const IntCase intCases[] = {
        {" 45", 45},    {"45 ", 45},       {"0x1E", 30},        {"$1E", 30},  {"0X1f", 31},
        {"-0x1E", -30}, {"$FFFFFFFF", -1}, {"'12'", 12},        {"abc", -99}, {"45s", -99},
        {"", -99},      {"0x", -99},       {"2147483648", -99}, {"- 5", -99},
    };
    for (const IntCase& c : intCases) {
        store(c.raw);
        EXPECT_EQ(ini.ReadInteger("Allgemein", "Wert", -99), c.expected) << '"' << c.raw << '"';
    }

    struct BoolCase {
        const char* raw;
        bool def;
        bool expected;
    };
    // Any number other than 0 is true, negative ones included; words such as "yes" and "true" are
    // no numbers and give the default. The rows with a valid number use the opposite of the
    // expected result as default, so a fallback cannot pass for a parsed value.
    const BoolCase boolCases[] = {
        {"2", false, true},  {"-1", false, true},   {"1", false, true},
        {"0", true, false},  {"yes", false, false}, {"true", false, false},
        {"yes", true, true}, {"", true, true},      {"$0", true, false},
    };
    for (const BoolCase& c : boolCases) {
        store(c.raw);
        EXPECT_EQ(ini.ReadBool("Allgemein", "Wert", c.def), c.expected)
            << '"' << c.raw << "\" default " << c.def;
    }
}

TEST_F(IniFileTest, NamesMatchWithoutCaseAndTheFirstMatchWins) {
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows:
    // the b and e of "ber" would become part of it.
    writeBytes(path(), "; Kommentar\n"
                       "Verwaist=1\n"
                       "[Allgemein]\n"
                       "  ScanPause = 45  \n"
                       ";AutoConnect=1\n"
                       "Port=\"COM3\"\n"
                       "Einfach='x y'\n"
                       "Halb=\"abc\n"
                       "Leer=\n"
                       "ScanPause=77\n"
                       "[allgemein]\n"
                       "ScanPause=99\n"
                       "Nur2=1\n"
                       "[ Andere ] Rest\n"
                       "Name=wert=mit=gleich\n"
                       "[\xC3\x84nderung]\n"
                       "\xC3\x9C"
                       "ber=1\n");
    const IniFile ini(path());
    // Three lines could answer here: 45, then 77 in the same section, then 99 in its repetition.
    // The first key of the first matching section counts.
    EXPECT_EQ(ini.ReadInteger("ALLGEMEIN", "scanpause", 0), 45);
    // Blanks around the names are dropped on both sides, in the call as well as in the file's "
    // ScanPause = 45  ".
    EXPECT_EQ(ini.ReadInteger(" Allgemein ", " ScanPause ", 0), 45);
    // A line starting with a semicolon is a comment, so its key does not exist and the default
    // comes back.
    EXPECT_EQ(ini.ReadString("Allgemein", "AutoConnect", "def"), "def");
    EXPECT_EQ(ini.ReadString("Allgemein", "Port", "def"), "COM3");
    EXPECT_EQ(ini.ReadString("Allgemein", "Einfach", "def"), "x y");
    // Quotes are removed only as a pair; a lone opening quote stays part of the value.
    EXPECT_EQ(ini.ReadString("Allgemein", "Halb", "def"), "\"abc");
    // A key that is present but empty gives the empty string and not the default. ReadInteger
    // treats the same line as no number and does fall back.
    EXPECT_EQ(ini.ReadString("Allgemein", "Leer", "def"), "");
    // Keys of a repeated section and lines before the first section are never seen.
    EXPECT_EQ(ini.ReadString("Allgemein", "Nur2", "def"), "def");
    EXPECT_EQ(ini.ReadString("", "Verwaist", "def"), "def");
    // The line is cut at its first equals sign, the rest belongs to the value. The header "[
    // Andere ] Rest" also shows that blanks inside the brackets and text after them are ignored.
    EXPECT_EQ(ini.ReadString("andere", "NAME", "def"), "wert=mit=gleich");
    // Ignoring case has to work beyond ASCII: Ä and Ü in the file match ä and Ü here.
    EXPECT_EQ(ini.ReadString(QStringLiteral("änderung"), QStringLiteral("ÜBER"), "def"), "1");
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGiveTheDefaults) {
    const IniFile missing(path());
    EXPECT_EQ(missing.FileName(), path());
    EXPECT_EQ(missing.ReadInteger("Allgemein", "ScanPause", 30), 30);
    EXPECT_FALSE(missing.ReadBool("Allgemein", "AutoConnect", false));
    EXPECT_EQ(missing.ReadString("ComPort", "Port", "COM1"), "COM1");
    EXPECT_FALSE(QFile::exists(path())) << "reading must create nothing";

    writeBytes(path(), "[Allgemein]\nScanPause=45\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.ReadInteger("Andere", "ScanPause", 30), 30);
    EXPECT_EQ(ini.ReadInteger("Allgemein", "Fehlt", 30), 30);
    // An empty section or key name finds nothing; it does not act as a wildcard for the existing
    // ScanPause.
    EXPECT_EQ(ini.ReadInteger("", "ScanPause", 30), 30);
    EXPECT_EQ(ini.ReadInteger("Allgemein", "", 30), 30);

    // Nothing is cached: a change by another writer shows at the next read.
    writeBytes(path(), "[Allgemein]\nScanPause=46\n");
    EXPECT_EQ(ini.ReadInteger("Allgemein", "ScanPause", 30), 46);
}

// A write may touch only the value of its own line. The key's spelling in the file, the blanks
// around the equals sign, comments, unknown lines and CR LF have to survive, even when the caller
// spells the names differently.
TEST_F(IniFileTest, ChangingAValueKeepsEveryOtherByteOfACrlfFile) {
    const QByteArray original = "; Velmo\r\n"
                                "\r\n"
                                "[ComPort]\r\n"
                                "Port = COM1\r\n"
                                "BaudRate=9600\r\n"
                                "unbekannte Zeile\r\n"
                                "\r\n"
                                "[Allgemein]\r\n"
                                "scanpause=30\r\n"
                                "AutoConnect='0'\r\n"
                                "; Ende\r\n";
    writeBytes(path(), original);
    IniFile ini(path());
    ini.WriteInteger("ALLGEMEIN", "ScanPause", 45);
    ini.WriteString("ComPort", "Port", "COM3");
    ini.WriteBool("Allgemein", "AutoConnect", true);

    QByteArray expected = original;
    // The quotes around the old '0' belong to the value and go with it, whereas the blanks in
    // "Port = " stay.
    expected.replace("scanpause=30", "scanpause=45")
        .replace("Port = COM1", "Port = COM3")
        .replace("AutoConnect='0'", "AutoConnect=1");
    EXPECT_EQ(readBytes(path()), expected);

    // A new key goes right behind the last key of its section, so Parity lands before "unbekannte
    // Zeile" and the blank line, not at the section's end. It takes over the file's CR LF.
    ini.WriteString("ComPort", "Parity", "None");
    expected.replace("BaudRate=9600\r\n", "BaudRate=9600\r\nParity=None\r\n");
    EXPECT_EQ(readBytes(path()), expected);
}

// Four places for a new key: behind the last key, directly under a header without keys, behind a
// last line that lacks its line end, and in a section that has to be created.
TEST_F(IniFileTest, NewKeysAndSectionsGoWhereTheyBelong) {
    writeBytes(path(), "[A]\n"
                       "a=1\n"
                       "\n"
                       "; zu B\n"
                       "[B]\n"
                       "\n"
                       "[C]\n"
                       "c=1");
    IniFile ini(path());
    ini.WriteString("A", "b", "2");
    // "b" finds the existing [B], whose header keeps its spelling. As that section has no key, x
    // goes straight under the header and the blank line stays below it.
    ini.WriteString("b", "x", "3");
    // "c=1" ends the file without a line feed, so one must be added first, or the result would be
    // the single line "c=1d=4".
    ini.WriteString("C", "d", "4");
    ini.WriteString("D", "k", "v");
    EXPECT_EQ(readBytes(path()), "[A]\n"
                                 "a=1\n"
                                 "b=2\n"
                                 "\n"
                                 "; zu B\n"
                                 "[B]\n"
                                 "x=3\n"
                                 "\n"
                                 "[C]\n"
                                 "c=1\n"
                                 "d=4\n"
                                 "[D]\n"
                                 "k=v\n");
}

// The first write creates the file, with LF line ends and no blank line or mark in front. Later
// writes to the same keys replace the values in place, so the order of the keys is that of their
// first writing.
TEST_F(IniFileTest, AFreshFileHoldsExactlyTheWrittenLines) {
    IniFile ini(path());
    ini.WriteInteger("Allgemein", "ScanPause", 30);
    ini.WriteBool("Allgemein", "AutoConnect", false);
    EXPECT_EQ(readBytes(path()), "[Allgemein]\nScanPause=30\nAutoConnect=0\n");

    ini.WriteInteger("Allgemein", "ScanPause", -5);
    ini.WriteBool("Allgemein", "AutoConnect", true);
    // The smallest int has to survive both ways: its digits without the sign, 2147483648, are
    // already past INT_MAX.
    ini.WriteInteger("Allgemein", "Kleinste", INT_MIN);
    EXPECT_EQ(readBytes(path()),
              "[Allgemein]\nScanPause=-5\nAutoConnect=1\nKleinste=-2147483648\n");
    EXPECT_EQ(ini.ReadInteger("Allgemein", "Kleinste", 0), INT_MIN);
}

// The limit applies to reading only. All 3000 characters reach the file, and ReadString returns
// the first 2047; a value of exactly 2047 comes back complete.
TEST_F(IniFileTest, ValuesAreReadUpTo2047Characters) {
    QString longValue;
    for (int i = 0; i < 3000; ++i)
        longValue += QChar(u'a' + i % 26);
    IniFile ini(path());
    ini.WriteString("Allgemein", "Lang", longValue);
    ini.WriteString("Allgemein", "Genau", longValue.first(2047));

    EXPECT_EQ(readBytes(path()), "[Allgemein]\nLang=" + longValue.toLatin1() +
                                     "\nGenau=" + longValue.first(2047).toLatin1() + "\n");
    EXPECT_EQ(ini.ReadString("Allgemein", "Lang", ""), longValue.first(2047));
    EXPECT_EQ(ini.ReadString("Allgemein", "Genau", ""), longValue.first(2047));
}

TEST_F(IniFileTest, EntriesThatWouldBreakTheLinesAreRefused) {
    struct Case {
        QString section;
        QString key;
        QString value;
    };
    // Each row would be read back as something else: "30\n[Fremd]" would open a new section,
    // "Scan=Pause" would become the key Scan, and ";ScanPause" a comment. Blank names could never
    // be found again.
    const Case cases[] = {
        {"Allgemein", "ScanPause", "30\n[Fremd]"},
        {"Allgemein", "ScanPause", "30\r"},
        {"Allgemein", "Scan\nPause", "30"},
        {"Allgemein", "Scan=Pause", "30"},
        {"Allgemein", ";ScanPause", "30"},
        {"Allgemein", "[ScanPause", "30"},
        {"Allgemein", "", "30"},
        {"Allgemein", " \t", "30"},
        {"", "ScanPause", "30"},
        {"Allg]emein", "ScanPause", "30"},
        {"Allg\r\nemein", "ScanPause", "30"},
    };
    const QByteArray original = "[Allgemein]\nScanPause=30\n";
    writeBytes(path("alt.cfg"), original);
    // Every entry is tried twice, as a refusal must neither create a missing file nor alter a
    // single byte of an existing one.
    for (const Case& c : cases) {
        IniFile fresh(path());
        EXPECT_THROW(fresh.WriteString(c.section, c.key, c.value), EIniFile) << c.key.toStdString();
        EXPECT_FALSE(QFile::exists(path()));
        IniFile existing(path("alt.cfg"));
        EXPECT_THROW(existing.WriteString(c.section, c.key, c.value), EIniFile);
        EXPECT_EQ(readBytes(path("alt.cfg")), original);
    }

    try {
        IniFile(path()).WriteString("Allgemein", "ScanPause", "1\n2");
        FAIL() << "no error";
    } catch (const EIniFile& e) {
        // The message names the file and the reason, so the user can tell a bad value from a file
        // that cannot be written.
        EXPECT_EQ(std::string(e.what()),
                  QStringLiteral("Ungültiger Eintrag für %1: Zeilenumbruch im Wert")
                      .arg(path())
                      .toStdString());
    }
}

TEST_F(IniFileTest, AFailedWriteNamesTheFullPath) {
    writeBytes(path("datei"), "kein Ordner");
    ASSERT_TRUE(QDir(mDir.path()).mkdir("ordner"));
    // The random folder name makes sure that the relative path leads nowhere, whatever the current
    // directory holds.
    const QString relative =
        "fehlt-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/setvelmo.cfg";
    // In turn: a missing folder, a plain file where a folder is needed, a folder where the file
    // should be, and a relative path into a missing folder.
    const QString targets[] = {path("fehlt/setvelmo.cfg"), path("datei/setvelmo.cfg"),
                               path("ordner"), relative};
    for (const QString& target : targets) {
        IniFile ini(target);
        try {
            ini.WriteInteger("Allgemein", "ScanPause", 30);
            // ADD_FAILURE lets the loop go on to the remaining targets, where FAIL would leave the
            // test.
            ADD_FAILURE() << "no error for " << target.toStdString();
        } catch (const EIniFile& e) {
            EXPECT_EQ(std::string(e.what()), cannotWriteText(target));
        }
    }
    // Shows that the helper's text is the same for the relative and the absolute path, so the
    // comparison in the loop really demands the full path.
    EXPECT_EQ(cannotWriteText(relative),
              cannotWriteText(QDir::current().absoluteFilePath(relative)));
    EXPECT_EQ(readBytes(path("datei")), "kein Ordner");
    EXPECT_TRUE(QFileInfo(path("ordner")).isDir());
}

// Bytes that are not valid UTF-8, such as \xF6\xDF, are read as Latin-1. The file keeps that
// encoding as long as every character fits: the ö of Köln is written as the single byte \xF6.
TEST_F(IniFileTest, Latin1FilesStayLatin1UntilAValueNeedsMore) {
    writeBytes(path(), "[Allgemein]\nName=Gr\xF6\xDF"
                       "e\nScanPause=30\n");
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Allgemein", "Name", ""), QStringLiteral("Größe"));

    ini.WriteInteger("Allgemein", "ScanPause", 45);
    ini.WriteString("Allgemein", "Ort", QStringLiteral("Köln"));
    EXPECT_EQ(readBytes(path()), "[Allgemein]\nName=Gr\xF6\xDF"
                                 "e\nScanPause=45\nOrt=K\xF6ln\n");

    // The euro sign has no place in Latin-1, so the whole file turns to UTF-8. The old entries
    // must be converted along with it, Größe from \xF6\xDF to \xC3\xB6\xC3\x9F, or they would read
    // differently afterwards.
    ini.WriteString("Allgemein", "Preis", QStringLiteral("5 €"));
    EXPECT_EQ(readBytes(path()), "[Allgemein]\nName=Gr\xC3\xB6\xC3\x9F"
                                 "e\nScanPause=45\n"
                                 "Ort=K\xC3\xB6ln\nPreis=5 \xE2\x82\xAC\n");
    EXPECT_EQ(ini.ReadString("Allgemein", "Name", ""), QStringLiteral("Größe"));
    EXPECT_EQ(ini.ReadString("Allgemein", "Preis", ""), QStringLiteral("5 €"));
}

// Found by fuzzing: neither a write nor a stray CR may change what other entries read.
TEST_F(IniFileTest, AWriteNeverChangesHowOtherEntriesRead) {
    // The title's bytes alone would be a valid UTF-8 ä, but the lone \xE4 below makes the whole
    // file Latin-1, so the title reads as two characters. Writing 30 removes that \xE4; were the
    // other bytes just kept, the file would now pass as UTF-8 and the title would shrink to one
    // character.
    writeBytes(path(), "[Allgemein]\r\nTitel=\xC3\xA4\r\nScanPause=\xE4\r\n");
    IniFile ini(path());
    const QString title = ini.ReadString("Allgemein", "Titel", "");
    ASSERT_EQ(title, QString::fromLatin1("\xC3\xA4"));
    ini.WriteInteger("Allgemein", "ScanPause", 30);
    EXPECT_EQ(ini.ReadString("Allgemein", "Titel", ""), title);
    EXPECT_EQ(ini.ReadInteger("Allgemein", "ScanPause", 0), 30);

    writeBytes(path(), "[s]\nk=v\r");
    EXPECT_EQ(ini.ReadString("s", "k", ""), QStringLiteral("v"));
    ini.WriteString("s", "n", "1");
    EXPECT_EQ(ini.ReadString("s", "k", ""), QStringLiteral("v"));
    // The CR that ended the file is not part of the value v. Completing the line replaces it by
    // the LF used above.
    EXPECT_EQ(readBytes(path()), "[s]\nk=v\nn=1\n");

    // Stray CRs at a line's end belong to the end, wherever the line stands.
    writeBytes(path(), "[s]\nk=v\r\r\nm=w\r\r\r");
    EXPECT_EQ(ini.ReadString("s", "k", ""), QStringLiteral("v"));
    EXPECT_EQ(ini.ReadString("s", "m", ""), QStringLiteral("w"));
    ini.WriteString("s", "n", "1");
    EXPECT_EQ(ini.ReadString("s", "m", ""), QStringLiteral("w"));
    // The k line is complete and keeps its bytes, both CRs included. The m line had no line feed,
    // so its three CRs give way to a proper CR LF before n is added.
    EXPECT_EQ(readBytes(path()), "[s]\nk=v\r\r\nm=w\r\nn=1\r\n");
}

TEST_F(IniFileTest, ByteOrderMarksAreHonouredAndKept) {
    // CR LF in the source text lets the added line show that its line end follows the file in both
    // encodings.
    const QString text = QStringLiteral("[Allgemein]\r\nName=Größe\r\n");
    const QString changed = QStringLiteral("[Allgemein]\r\nName=Größe\r\nScanPause=45\r\n");

    writeBytes(path("utf8.cfg"), "\xEF\xBB\xBF" + text.toUtf8());
    IniFile utf8(path("utf8.cfg"));
    EXPECT_EQ(utf8.ReadString("Allgemein", "Name", ""), QStringLiteral("Größe"));
    utf8.WriteInteger("Allgemein", "ScanPause", 45);
    EXPECT_EQ(readBytes(path("utf8.cfg")), "\xEF\xBB\xBF" + changed.toUtf8());

    // The encoder writes no mark of its own by default, so \xFF\xFE is put in front by hand, here
    // and in the expected bytes.
    QStringEncoder toUtf16(QStringConverter::Utf16LE);
    writeBytes(path("utf16.cfg"), "\xFF\xFE" + QByteArray(toUtf16(text)));
    IniFile utf16(path("utf16.cfg"));
    EXPECT_EQ(utf16.ReadString("Allgemein", "Name", ""), QStringLiteral("Größe"));
    utf16.WriteInteger("Allgemein", "ScanPause", 45);
    EXPECT_EQ(readBytes(path("utf16.cfg")), "\xFF\xFE" + QByteArray(toUtf16(changed)));
}

} // namespace
