/*
 * Checks the tuning helpers without a port or a window: from channel position to frequency,
 * display text and command, back from a captured number to raster and channel, and from a memory
 * list to its captions. The expected texts for whole rasters are built from integers, so they do
 * not depend on the arithmetic they verify. One test chains the read-back steps, where each step
 * takes the result of the one before. The memory tests feed captures whose lines end in LF CR, as
 * an exchange delivers them, and compare through Readable so that a failure prints legibly.
 */
#include "tuning/FrequencyModel.h"
#include "tuning/MemoryList.h"
#include "tuning/myFunktionen.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <clocale>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Whole tenths of a kHz keep the expected texts free of the floating-point code under test.
QString DisplayFromTenths(long long tenths) {
    // 1440125 tenths split into 144012 and 5, which gives "144012 5"; the whole part is filled
    // with zeros to six digits.
    return QStringLiteral("%1 %2").arg(tenths / 10, 6, 10, QLatin1Char('0')).arg(tenths % 10);
}

QString CommandFromTenths(long long tenths) {
    // One MHz is 10000 tenths, so 1440125 splits into 144 and 125. The width of four turns this
    // into F144.0125; without the leading zero it would name another frequency, F144.125.
    return QStringLiteral("F%1.%2")
        .arg(tenths / 10000)
        .arg(tenths % 10000, 4, 10, QLatin1Char('0'));
}

TEST(FrequencyModel, EveryChannelOfBothRastersHasItsDisplayTextAndCommand) {
    struct Raster {
        int item;
        // The raster step in tenths of a kHz: 125 is 12.5 kHz and 200 is 20 kHz.
        long long stepTenths;
        int maximum;
    };
    for (const Raster& r : {Raster{0, 125, 160}, Raster{1, 200, 100}}) {
        const double raster = RasterOfItem(r.item);
        // The band is 2000 kHz wide, so the last positions are 2000 / 12.5 = 160 and 2000 / 20 =
        // 100. The loop below relies on this maximum, so a mismatch stops the test here.
        ASSERT_EQ(RasterMaximum(raster, kFreqStart, kFreqEnd), r.maximum) << "item " << r.item;
        // The maximum is a valid position itself: 161 and 101 channels are checked, both band ends
        // included.
        for (int p = 0; p <= r.maximum; ++p) {
            const long long tenths = 1440000 + p * r.stepTenths;
            EXPECT_EQ(FormatiereFrequenz(ChannelFrequency(p, raster)), DisplayFromTenths(tenths))
                << "item " << r.item << ", position " << p;
            EXPECT_EQ(FrequenzBefehl(p, raster), CommandFromTenths(tenths))
                << "item " << r.item << ", position " << p;
        }
    }
}

TEST(FrequencyModel, ChannelSpotChecks) {
    struct Row {
        int position;
        double raster;
        const char* display;
        const char* command;
    };
    // These texts are literals, so a mistake shared by the helpers above and the tested code
    // cannot go unseen.
    const Row rows[] = {
        {0, kRaster12_5, "144000 0", "F144.0000"},   {1, kRaster12_5, "144012 5", "F144.0125"},
        {159, kRaster12_5, "145987 5", "F145.9875"}, {160, kRaster12_5, "146000 0", "F146.0000"},
        {1, kRaster20, "144020 0", "F144.0200"},     {100, kRaster20, "146000 0", "F146.0000"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatiereFrequenz(ChannelFrequency(row.position, row.raster)),
                  QLatin1String(row.display))
            << row.position << " × " << row.raster;
        EXPECT_EQ(FrequenzBefehl(row.position, row.raster), QLatin1String(row.command))
            << row.position << " × " << row.raster;
    }
}

TEST(FrequencyModel, FormatiereFrequenzFillsShortTextsOnTheRight) {
    // The results follow from the number with one decimal and its point removed, filled with zeros
    // on the right to seven characters, of which the first six and the last are shown. 14401.1
    // becomes 144011, then 1440110, then "144011 0". 1234567.8 has eight digits, so the 7 between
    // the first six and the last is lost.
    const std::pair<double, const char*> rows[] = {
        {144000.0, "144000 0"}, {144012.5, "144012 5"}, {146000.0, "146000 0"},
        {0.0, "000000 0"},      {14401.1, "144011 0"},  {-15.5, "-15500 0"},
        {9.9, "990000 0"},      {123456.7, "123456 7"}, {1234567.8, "123456 8"},
    };
    for (const auto& [kHz, text] : rows)
        EXPECT_EQ(FormatiereFrequenz(kHz), QLatin1String(text)) << kHz;
}

// Helpers composed the way the raster change composes them: the frequency of the old
// raster's channel, then the new raster's channel at or below it.
int SwitchRaster(int position, double from, double to) {
    // Position 3 at 12.5 kHz is 144037.5; 37.5 / 20 = 1.875, so the result is 1. The upper limit
    // must be that of the new raster: position 160 is the band end and becomes 2000 / 20 = 100.
    return ChannelAtOrBelow(ChannelFrequency(position, from), to, kFreqStart, 0, RasterMaximum(to));
}

TEST(FrequencyModel, RasterChangeTakesTheChannelAtOrBelow) {
    struct Row {
        int position;
        double from;
        double to;
        int expected;
    };
    const Row rows[] = {
        {3, kRaster12_5, kRaster20, 1},     // 144037.5 → 144020.0
        {1, kRaster12_5, kRaster20, 0},     // 144012.5 → 144000.0
        {1, kRaster20, kRaster12_5, 1},     // 144020.0 → 144012.5
        {5, kRaster20, kRaster12_5, 8},     // 144100.0 → 144100.0
        {160, kRaster12_5, kRaster20, 100}, // band end stays the band end
        {100, kRaster20, kRaster12_5, 160},
        {159, kRaster12_5, kRaster20, 99}, // 145987.5 → 145980.0
        {0, kRaster12_5, kRaster20, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SwitchRaster(row.position, row.from, row.to), row.expected)
            << row.position << " at " << row.from << " → " << row.to;

    // There and back at 144037.5 ends at 144012.5, as each switch rounds down.
    EXPECT_EQ(SwitchRaster(SwitchRaster(3, kRaster12_5, kRaster20), kRaster20, kRaster12_5), 1);
}

// Counted in steps of 12.5 kHz from 144000, 144024.9 is 1.992 channels and becomes 1, 144025.0 is
// exactly 2, and 143970.0 is −2.4 and becomes −2. The rows with 1e300 lie far outside the range of
// int, where a plain conversion is undefined in C++, yet they must end on a limit, and NaN must
// give 0.
TEST(FrequencyModel, ChannelAtOrBelowTruncatesTowardZeroThenLimits) {
    struct Row {
        double f;
        int minimum;
        int maximum;
        int expected;
    };
    // A minimum below 0 shows the direction of the truncation, which the band's own limits
    // would hide: 143995 is −0.4 channels and becomes 0, not −1.
    const Row rows[] = {
        {144024.9, 0, 160, 1},     {144025.0, 0, 160, 2},
        {143995.0, -10, 160, 0},   {143970.0, -10, 160, -2},
        {143000.0, -10, 160, -10}, {143000.0, 0, 160, 0},
        {147000.0, 0, 160, 160},   {1e300, 0, 160, 160},
        {-1e300, 0, 160, 0},       {std::numeric_limits<double>::quiet_NaN(), 0, 160, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ChannelAtOrBelow(row.f, kRaster12_5, kFreqStart, row.minimum, row.maximum),
                  row.expected)
            << row.f << " in " << row.minimum << ".." << row.maximum;
}

TEST(FrequencyModel, LeseKommazahlReadsACommaNumberOrGivesZero) {
    // Blanks around the number, a sign and missing digits before the comma are accepted, but a
    // comma needs digits after it. A tab, a point, an exponent or an inner blank makes the whole
    // text invalid. Since 0 also stands for "no number", a caller cannot tell "0,0" from an
    // invalid text.
    const std::pair<const char*, double> rows[] = {
        {"144012,5", 144012.5},
        {" 144012,5 ", 144012.5},
        {"  -15,5", -15.5},
        {"+20,0", 20.0},
        {"144012", 144012.0},
        {",5", 0.5},
        {"-,5", -0.5},
        {"14401,1", 14401.1},
        {"1,25", 1.25},
        {"0,0", 0.0},
        // Not such a number: each gives 0.
        {"", 0.0},
        {"   ", 0.0},
        {",", 0.0},
        {"5,", 0.0},
        {"-", 0.0},
        {"144012.5", 0.0},
        {"144.012,5", 0.0},
        {"1,2,3", 0.0},
        {"1e5", 0.0},
        {"1,5e2", 0.0},
        {"- 5", 0.0},
        {"1 2", 0.0},
        {"12a", 0.0},
        {"\t5", 0.0},
        {"0x10", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"--5", 0.0},
    };
    for (const auto& [capture, expected] : rows)
        EXPECT_DOUBLE_EQ(LeseKommazahl(QString::fromUtf8(capture)), expected)
            << '"' << capture << '"';

    // Digits of other scripts and a value beyond a double are no number either.
    EXPECT_EQ(LeseKommazahl(QStringLiteral("١٤٤,٥")), 0.0);
    // Four hundred nines exceed the largest double, about 1.8e308; the result must be 0, not
    // infinity.
    EXPECT_EQ(LeseKommazahl(QString(400, QLatin1Char('9'))), 0.0);
}

// Runs a test under a foreign default QLocale and, where the machine has one, a foreign
// C numeric locale; both are put back afterwards.
class UnderForeignLocale : public ::testing::TestWithParam<QLocale::Language> {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(GetParam()));
        mSavedLocale = QLocale();
        // A null name only asks for the current setting. The returned text may be overwritten by a
        // later setlocale call, so it is kept as a copy.
        mSavedNumeric = std::setlocale(LC_NUMERIC, nullptr);
        if (GetParam() == QLocale::German) {
            // The spelling of the name differs between systems, so several are tried in turn. If
            // none is installed, setlocale returns null and changes nothing, and the German run
            // then covers the QLocale default alone.
            for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
                if (std::setlocale(LC_NUMERIC, name) != nullptr)
                    break;
            }
        }
    }
    void TearDown() override {
        std::setlocale(LC_NUMERIC, mSavedNumeric.c_str());
        QLocale::setDefault(mSavedLocale);
    }

private:
    QLocale mSavedLocale;
    std::string mSavedNumeric;
};

// German writes the decimal sign as a comma and English as a point, so code that followed the
// locale would fail in one of the two runs. The text with a point must give 0 even under English.
TEST_P(UnderForeignLocale, NumberTextsIgnoreTheRegionalSettings) {
    EXPECT_DOUBLE_EQ(LeseKommazahl(QStringLiteral("144012,5")), 144012.5);
    EXPECT_DOUBLE_EQ(LeseKommazahl(QStringLiteral("-15,5")), -15.5);
    EXPECT_EQ(LeseKommazahl(QStringLiteral("144012.5")), 0.0);
    EXPECT_EQ(FormatiereFrequenz(144012.5), QStringLiteral("144012 5"));
    EXPECT_EQ(FormatiereFrequenz(14401.1), QStringLiteral("144011 0"));
    EXPECT_EQ(FrequenzBefehl(1, kRaster12_5), QStringLiteral("F144.0125"));
}

INSTANTIATE_TEST_SUITE_P(FrequencyModel, UnderForeignLocale,
                         ::testing::Values(QLocale::German, QLocale::English),
                         [](const auto& info) {
                             // The language code becomes the end of the test's name, de or en, as
                             // such a name may hold only letters, digits and underscores.
                             return QLocale::languageToCode(info.param).toStdString();
                         });

TEST(FrequencyModel, InferRasterItemPrefersTwelveAndAHalfWhereBothFit) {
    struct Row {
        double f;
        int current;
        int expected;
    };
    // In tenths above 144000.0, 144020.0 is 200, which only the step of 200 divides, so item 1
    // results. 144100.0 is 1000, which both 125 and 200 divide, so item 0 wins. 144010.0 is 100,
    // which neither divides, and the current item stays. The band limits play no part: 147000.0 is
    // judged like any other value. In the two truncation rows the current item differs from what
    // rounding would choose, so rounding would show.
    const Row rows[] = {
        {144020.0, 0, 1},
        {144040.0, 0, 1},
        {144100.0, 1, 0},
        {144100.0, 0, 0},
        {144012.5, 1, 0},
        {144010.0, 0, 0},
        {144010.0, 1, 1},
        {14401.1, 1, 1},
        {0.0, 1, 0},
        {143000.0, 1, 0},
        {147000.0, 1, 0},
        {-20.0, 0, 1},
        // The tenths are truncated, not rounded: just below a channel is on no raster.
        {144012.4999, 1, 1},
        {144019.99, 0, 0},
        {std::numeric_limits<double>::infinity(), 1, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(InferRasterItem(row.f, row.current), row.expected)
            << row.f << " from item " << row.current;
}

// The read-back chain of pure steps: capture → number → confirmed text, raster item and the
// slider's channel on that raster.
TEST(FrequencyModel, CaptureOfTheUnitGivesTextRasterAndChannel) {
    struct Row {
        const char* capture;
        int currentItem;
        // What the unit reported, shown as it is, even off the raster or outside the band.
        const char* confirmed;
        int item;
        int position;
        // What the slider's channel stands for, which differs from the confirmed text when the
        // captured value is between channels or outside the band.
        const char* display;
        const char* command;
    };
    const Row rows[] = {
        {"144020,0", 0, "144020 0", 1, 1, "144020 0", "F144.0200"},
        {"144100,0", 1, "144100 0", 0, 8, "144100 0", "F144.1000"},
        // Between two channels: the slider, and so the command, take the channel below.
        {"144010,0", 0, "144010 0", 0, 0, "144000 0", "F144.0000"},
        {"143000,0", 1, "143000 0", 0, 0, "144000 0", "F144.0000"},
        {"147000,0", 0, "147000 0", 0, 160, "146000 0", "F146.0000"},
        {"14401,1", 1, "144011 0", 1, 0, "144000 0", "F144.0000"},
        {"145987,5", 1, "145987 5", 0, 159, "145987 5", "F145.9875"},
        // No number: nothing is confirmed and the band start on 12.5 kHz remains.
        {"", 1, "", 0, 0, "144000 0", "F144.0000"},
        {"kaputt", 1, "", 0, 0, "144000 0", "F144.0000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.capture);
        const double f = LeseKommazahl(QLatin1String(row.capture));
        // 0 means that no number was read, so no text is confirmed. The steps below still run with
        // that 0 and lead to item 0 and the band start.
        EXPECT_EQ(f != 0.0 ? FormatiereFrequenz(f) : QString(), QLatin1String(row.confirmed));
        const int item = InferRasterItem(f, row.currentItem);
        EXPECT_EQ(item, row.item);
        const double raster = RasterOfItem(item);
        // For 144010,0 the item stays 0, and 10 / 12.5 = 0.8 truncates to channel 0. For 147000,0
        // the quotient is 240, which the maximum cuts to 160.
        const int position = ChannelAtOrBelow(f, raster, kFreqStart, 0, RasterMaximum(raster));
        EXPECT_EQ(position, row.position);
        EXPECT_EQ(FormatiereFrequenz(ChannelFrequency(position, raster)),
                  QLatin1String(row.display));
        EXPECT_EQ(FrequenzBefehl(position, raster), QLatin1String(row.command));
    }
}

// Standard strings print readably when a comparison fails; QString does not.
std::vector<std::string> Readable(const QStringList& list) {
    std::vector<std::string> result;
    for (const QString& s : list)
        result.push_back(s.toStdString());
    return result;
}

// An unset channel stays nullopt here, so a comparison still tells it from a caption that is set
// but empty.
std::vector<std::optional<std::string>> Readable(const MemoryCaptions& captions) {
    std::vector<std::optional<std::string>> result;
    for (const std::optional<QString>& caption : captions)
        result.push_back(caption ? std::optional(caption->toStdString()) : std::nullopt);
    return result;
}

struct SplitRow {
    QChar delimiter;
    QString text;
    QStringList pieces;
};

void ExpectSplits(const std::initializer_list<SplitRow>& rows) {
    for (const SplitRow& row : rows) {
        QStringList list;
        TeileText(row.delimiter, row.text, &list);
        // The delimiter is printed as its code, since a carriage return would garble the message.
        EXPECT_EQ(Readable(list), Readable(row.pieces))
            << "text \"" << row.text.toStdString() << "\", delimiter "
            << int(row.delimiter.unicode());
    }
}

const QChar kColon = QLatin1Char(':');
const QChar kCr = QLatin1Char('\r');

TEST(TeileText, DelimitersAndSeparators) {
    // A delimiter always separates two pieces, even empty ones, while separators around a piece
    // merely fall away: ":" gives two empty pieces, but a text of blanks gives none. The literal
    // with \x1f is broken before the c, because c is a hex digit that the escape would take in.
    ExpectSplits({
        {kColon, "a::b", {"a", "", "b"}},
        {kColon, "a:", {"a", ""}},
        {kColon, ":a", {"", "a"}},
        {kColon, ":", {"", ""}},
        {kColon, "M1", {"M1"}},
        {kColon, "", {}},
        {kColon, " \t\r\n ", {}},
        {kColon, "a:b:", {"a", "b", ""}},
        // A run of separators, codes 1 to 32, yields no empty piece.
        {kColon,
         "  a \t b\x01\x1f"
         "c  ",
         {"a", "b", "c"}},
        // Only separators between two delimiters still leave an empty piece.
        {kColon, "a : \t: b", {"a", "", "b"}},
        // The final empty piece needs the delimiter to be the very last character.
        {kColon, "a: ", {"a"}},
        {kColon, "M1:144.0125:Relais", {"M1", "144.0125", "Relais"}},
        {QLatin1Char(','), "1,,2", {"1", "", "2"}},
    });
}

TEST(TeileText, CharactersOutsideOneTo32BelongToThePiece) {
    // The zero character is added as a QChar, since a C string would end at it. 0xa0 counts as a
    // space in Unicode, so a general test for white space would split where this function must
    // not.
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    const QString withNbsp = QStringLiteral("a") + QChar(0xa0) + QStringLiteral("b");
    const QString withDel = QStringLiteral("a") + QChar(0x7f) + QStringLiteral("b");
    ExpectSplits({
        {kColon, withNul, {withNul}},
        {kColon, withNbsp, {withNbsp}},
        {kColon, withDel, {withDel}},
        {kColon, "Größe:ä", {"Größe", "ä"}},
    });
}

// CR has code 13 and so falls among the separators, and that role wins: "a\r\rb\r" gives two
// pieces, whereas "a::b:" split at colons would give four. This lets a capture with LF CR line
// ends split without empty pieces, but a blank inside a line splits it too.
TEST(TeileText, CarriageReturnAsDelimiterIsJustASeparator) {
    ExpectSplits({
        {kCr, "M1:144.0125 Relais\n\r", {"M1:144.0125", "Relais"}},
        {kCr, "a\r\rb\r", {"a", "b"}},
        {kCr, "\r\n\r", {}},
        {kCr, "M1:x\n\rOK\n\r", {"M1:x", "OK"}},
    });
}

TEST(TeileText, QuotedPieces) {
    // Inside quotes a doubled quote stands for one, and delimiters and blanks are plain text. Four
    // quotes in a row are thus an opening one, a pair giving one character, and a closing one. In
    // the last row the two quotes at the end form such a pair, so the piece is never closed and
    // keeps one quote.
    ExpectSplits({
        {kColon, "\"a\"\"b\"", {"a\"b"}},
        {kColon, "\"x y\":z", {"x y", "z"}},
        {kColon, "\"a:b\" c", {"a:b", "c"}},
        {kColon, "\"\"", {""}},
        {kColon, "\" \"", {" "}},
        {kColon, "\"\"\"\"", {"\""}},
        {kColon, "\"a\":", {"a", ""}},
        {kColon, " \"a\" : \"b\" ", {"a", "b"}},
        // A character right after the closing quote begins the next piece.
        {kColon, "\"x\"y", {"x", "y"}},
        {kColon, "\"x\"\"y\"z", {"x\"y", "z"}},
        // A quote inside an unquoted piece is an ordinary character.
        {kColon, "a\"b c\"", {"a\"b", "c\""}},
        {kCr, "\"M1 x\"\n\r", {"M1 x"}},
        // Never closed: the rest of the text is the piece.
        {kColon, "\"abc", {"abc"}},
        {kColon, "a:\"b c:d", {"a", "b c:d"}},
        {kColon, "\"ab\"\"", {"ab\""}},
    });
}

TEST(TeileText, ReplacesWhatTheListHeld) {
    QStringList list{"alt", "älter"};
    TeileText(kColon, QStringLiteral("neu"), &list);
    EXPECT_EQ(list, QStringList{"neu"});
    // An empty text must still clear the list, although it yields no piece to put there.
    TeileText(kColon, QString(), &list);
    EXPECT_TRUE(list.isEmpty());
}

TEST(TeileTextDeathTest, MissingListIsAFailedAssertion) {
#ifdef QT_NO_DEBUG
    // Release builds drop the assertion; the call must then return without touching anything.
    TeileText(kColon, QStringLiteral("a:b"), nullptr);
#else
    // The test program runs a Qt application object, so the child must not be a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern ties the death to the assertion itself; a crash from using the null pointer
    // would not print this text.
    EXPECT_DEATH(TeileText(kColon, QStringLiteral("a:b"), nullptr),
                 "myFunktionen.*Assertion fehlgeschlagen");
#endif
}

TEST(MemoryList, ChannelOfAPieceIsItsWholeFirstField) {
    // The first field must equal M1 to M10 exactly; everything else gives 0, which is no channel
    // number. M10x is therefore neither 10 nor 1, and M01 is not 1. "M1 :x" and the quoted M1
    // still count, since the blank and the quotes are not part of the field.
    const std::pair<const char*, int> rows[] = {
        {"M1", 1},    {"M1:144.0125", 1}, {"M9:x", 9}, {"M10:145.0000", 10},
        {"M10", 10},  {"M1 :x", 1},       {"m1:x", 0}, {"M01:x", 0},
        {"M11:x", 0}, {"M0:x", 0},        {"M:x", 0},  {"M", 0},
        {"M1x:y", 0}, {"M10x", 0},        {"M100", 0}, {"XM1:y", 0},
        {"M-1:x", 0}, {":M1", 0},         {"OK", 0},   {"", 0},
        {" ", 0},     {"\"M1\":x", 1},    {"M١:x", 0}, {"M1,5:x", 0},
    };
    for (const auto& [piece, channel] : rows)
        EXPECT_EQ(MemoryChannelOf(QString::fromUtf8(piece)), channel) << '"' << piece << '"';
}

// The capture of "L" as the transaction hands it over: each line with LF CR after it, the
// closing "OK" included.
QString CaptureOf(const QStringList& lines) {
    QString capture;
    for (const QString& line : lines)
        capture += line + QStringLiteral("\n\r");
    return capture + QStringLiteral("OK\n\r");
}

MemoryCaptions Captions(std::initializer_list<std::pair<int, const char*>> set) {
    MemoryCaptions captions;
    // Channels count from 1 and the captions from index 0, so channel 10 goes to index 9. Channels
    // that are not listed stay unset.
    for (const auto& [channel, caption] : set)
        captions[channel - 1] = QString::fromUtf8(caption);
    return captions;
}

TEST(MemoryList, ParseMemoryListSetsTheChannelsThatTheAnswerNames) {
    struct Row {
        const char* name;
        QStringList lines;
        MemoryCaptions expected;
    };
    // In "M4:A B" the blank ends the piece, so the caption is M4:A, and B names no channel. Quotes
    // keep "M6:Relais DB0XYZ" in one piece, blank included. A channel named twice takes the later
    // line, and lines naming no valid channel are skipped without disturbing the others.
    const Row rows[] = {
        {"first and last",
         {"M1:144.0125", "M10:145.0000"},
         Captions({{1, "M1:144.0125"}, {10, "M10:145.0000"}})},
        {"near misses", {"m1:144.0000", "M01:144.0000", "M11:144.0000", "M0:144.0000"}, {}},
        {"no colon", {"M2"}, Captions({{2, "M2"}})},
        {"blank inside a line", {"M4:A B"}, Captions({{4, "M4:A"}})},
        {"empty and other lines", {"", "Speicherliste:", "   ", "ERROR"}, {}},
        {"last one wins",
         {"M3:144.1000", "M5:145.0000", "M3:144.2000"},
         Captions({{3, "M3:144.2000"}, {5, "M5:145.0000"}})},
        {"quoted line", {"\"M6:Relais DB0XYZ\""}, Captions({{6, "M6:Relais DB0XYZ"}})},
        {"empty quoted line", {"\"\"", "\" \""}, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Readable(ParseMemoryList(CaptureOf(row.lines))), Readable(row.expected))
            << row.name;
}

TEST(MemoryList, ParseMemoryListReadsAFullAnswer) {
    QStringList lines;
    MemoryCaptions expected;
    for (int n = 1; n <= kMemoryChannels; ++n) {
        // The number differs for each channel, from M1:144125 to 144000 + 125 * n for the last, so
        // captions stored under a wrong index would show.
        const QString line = QStringLiteral("M%1:%2").arg(n).arg(144000 + 125 * n);
        lines << line;
        expected[n - 1] = line;
    }
    EXPECT_EQ(Readable(ParseMemoryList(CaptureOf(lines))), Readable(expected));
    // An empty capture leaves every channel unset.
    EXPECT_EQ(Readable(ParseMemoryList(QString())), Readable(MemoryCaptions{}));
}

} // namespace
