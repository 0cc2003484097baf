/*
 * Converts between channel lists in CSV and MemoryEntry values, and words the German messages
 * about them. Reading goes from bytes to text to Records to entries: ReadMemoryCsvFile bounds the
 * read and hands the bytes to ReadMemoryCsv, which decodes them, passes over leading comment
 * lines, splits the rest with SplitRecords and checks it row by row. Row faults are collected so
 * that one pass can report several, and a single one empties the entries. Frequencies are whole Hz
 * here, so band and raster checks are exact integer tests; ParseMegahertz and FormatMegahertz
 * convert them from and to MHz text.
 */
#include "tuning/MemoryCsv.h"

#include "tuning/FrequencyModel.h"
#include "tuning/MemoryList.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <map>

namespace {

const QString kKeineCsvDatei = QStringLiteral("Die Datei ist keine CSV-Datei.");
const QString kZuGross =
    QStringLiteral("Die Datei ist größer als %1 KiB; eine Kanalliste für 10 Speicher ist "
                   "viel kleiner. Sie wird nicht gelesen.");
const QString kUnlesbar = QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2");
const QString kSpalteFehlt = QStringLiteral("Die Spalte „%1“ fehlt.");
const QString kKeineKanaele = QStringLiteral("Die Datei enthält keine Kanäle.");
const QString kZuVieleKanaele =
    QStringLiteral("Die Datei enthält %1 Kanäle; das Gerät hat nur 10 Speicher.");
const QString kKeinPlatz = QStringLiteral("Zeile %1: Speicherplatz „%2“ ist keine Zahl.");
const QString kPlatzFehlt =
    QStringLiteral("Zeile %1: Speicherplatz %2 gibt es nicht; das Gerät hat die Speicher 1 "
                   "bis 10.");
// %3 is the line that named the channel first, taken from lineOfChannel.
const QString kPlatzDoppelt = QStringLiteral("Zeile %1: Speicherplatz %2 steht schon in Zeile %3.");
const QString kFrequenzFehlt = QStringLiteral("Zeile %1: Die Frequenz fehlt.");
const QString kKeineFrequenz = QStringLiteral("Zeile %1: „%2“ ist keine Frequenz in MHz.");
const QString kAusserhalbBand =
    QStringLiteral("Zeile %1: %2 MHz liegt außerhalb des Bandes von 144 bis 146 MHz.");
const QString kNebenRaster =
    QStringLiteral("Zeile %1: %2 MHz liegt auf keinem Kanal des 12,5- oder 20-kHz-Rasters.");
const QString kDuplex =
    QStringLiteral("Zeile %1: Duplex „%2“ kann das Gerät nicht; es sendet nur auf seiner "
                   "Empfangsfrequenz.");
const QString kWeitereFehler = QStringLiteral("… und %1 weitere Fehler.");
const QString kZeile = QStringLiteral("Speicher %1: %2 MHz");
const QString kAuslassen = QStringLiteral(" (beim Suchlauf übersprungen)");
const QString kFrage =
    QStringLiteral("Diese Kanäle in das Gerät speichern? Die übrigen Speicher bleiben, wie sie "
                   "sind.");

// A list with a fault in every line says enough with its first ones.
constexpr int kMaxErrors = 20;

// The band edges are whole kHz, so product and cast are exact: 144000.0 becomes 144000000.
constexpr qint64 kBandStartHz = static_cast<qint64>(kFreqStart * 1000);
constexpr qint64 kBandEndHz = static_cast<qint64>(kFreqEnd * 1000);

// One record of the file and the line it began on.
struct Record {
    // Counted from 1 in the text given to SplitRecords; ReadMemoryCsv adds the lines it dropped
    // before that text.
    int line = 0;
    QStringList fields;
};

// Splits the text into records: fields at `delimiter`, records at LF, CR LF or CR outside
// quotes; "" inside quotes is one quote. False for a quote left open.
bool SplitRecords(const QString& text, QChar delimiter, std::vector<Record>& records) {
    Record record;
    QString field;
    // Set once a field has opened with a quote. endField then keeps its blanks, and an empty "" at
    // the very end of the text still counts as a field.
    bool quoted = false;
    bool inQuotes = false;
    int line = 1;
    record.line = 1;
    const auto endField = [&] {
        record.fields << (quoted ? field : field.trimmed());
        field.clear();
        quoted = false;
    };
    // At a line end the line counter must be advanced before this call, because the next record is
    // stamped with it here.
    const auto endRecord = [&] {
        endField();
        records.push_back(record);
        record = Record{};
        record.line = line;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // A doubled quote is taken as one and both characters are consumed: "a""b" gives
                // a"b.
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                // A quoted field may span lines; counting its line feeds keeps the line numbers of
                // later records right.
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only where nothing but blanks came before it, and those
        // blanks are dropped. Further into a field it is ordinary text, as in 5" whip.
        if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            field.clear();
            quoted = true;
            inQuotes = true;
        } else if (c == delimiter) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF is one line end; without this step the LF would add an empty record and put
            // the line count off by one.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++line;
            endRecord();
        } else {
            // Text after a closing quote belongs to the field, as CHIRP's reader has it.
            field += c;
        }
    }
    if (inQuotes)
        return false;
    // A last line without a line end still becomes a record, while a text that ends with one adds
    // no empty record after it.
    if (!field.isEmpty() || quoted || !record.fields.isEmpty())
        endRecord();
    return true;
}

// True for an empty line, which SplitRecords turns into one empty field, and for a row of bare
// delimiters such as ",,,,".
bool Blank(const Record& record) {
    for (const QString& field : record.fields)
        if (!field.trimmed().isEmpty())
            return false;
    return true;
}

// MHz with a "." (or a ",") and at most six decimals, as CHIRP reads them, in whole Hz.
std::optional<qint64> ParseMegahertz(const QString& text) {
    const QString t = text.trimmed();
    // The point is looked for first, so "1.234,5" splits at the point and fails on the comma left
    // among its decimals.
    qsizetype mark = t.indexOf(QLatin1Char('.'));
    if (mark < 0)
        mark = t.indexOf(QLatin1Char(','));
    const QString whole = mark < 0 ? t : t.left(mark);
    const QString decimals = mark < 0 ? QString() : t.mid(mark + 1);
    // At most six digits on either side keep the result below 10^12, far within a qint64. Missing
    // decimals are fine ("145"), a missing whole part is not (".5").
    if (whole.isEmpty() || whole.size() > 6 || decimals.size() > 6)
        return std::nullopt;
    // Rules out signs, inner blanks and a second mark before toLongLong sees the text. An empty
    // string passes, which is what lets the decimals be absent.
    const auto digits = [](const QString& s) {
        for (const QChar c : s)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        return true;
    };
    if (!digits(whole) || !digits(decimals))
        return std::nullopt;
    // Padding on the right turns the decimals into Hz: "145.5" gives 145 * 1000000 + 500000 =
    // 145500000.
    return whole.toLongLong() * 1000000 + decimals.leftJustified(6, QLatin1Char('0')).toLongLong();
}

// Expects hz not negative and decimals from 0 to 6. Surplus decimals are cut, not rounded; four
// are enough for any channel of either raster, as 12.5 kHz is 0.0125 MHz: 144012500 gives
// "144,0125".
QString FormatMegahertz(qint64 hz, int decimals, QChar mark) {
    const QString fraction = QStringLiteral("%1").arg(hz % 1000000, 6, 10, QLatin1Char('0'));
    return QString::number(hz / 1000000) + mark + fraction.left(decimals);
}

// What the unit can store: a channel of one of its rasters.
bool InBand(qint64 hz) {
    // Both band edges count as inside.
    return hz >= kBandStartHz && hz <= kBandEndHz;
}

// CHIRP writes ","; a list from a spreadsheet set to German may use ";" or a tab instead. The
// header line tells, since its names hold none of these.
QChar Delimiter(const QString& headerLine) {
    // The order decides when a header holds more than one of them: the comma comes first.
    for (const QChar c : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')})
        if (headerLine.contains(c))
            return c;
    return QLatin1Char(',');
}

} // namespace

int RasterItemOfHz(qint64 hz) {
    if (!InBand(hz))
        return -1;
    // Channels are counted from the band start. 144.020 MHz has offset 20000, which leaves 7500 on
    // the 12.5 kHz raster and 0 on the 20 kHz one, so it is item 1; 144.100 MHz fits both and gets
    // item 0 from the earlier test.
    const qint64 offset = hz - kBandStartHz;
    if (offset % 12500 == 0)
        return 0;
    if (offset % 20000 == 0)
        return 1;
    return -1;
}

std::optional<qint64> CaptionHz(const QString& caption) {
    if (MemoryChannelOf(caption) == 0)
        return std::nullopt;
    const qsizetype colon = caption.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    // The rest of the caption after the first colon must be a frequency. Only the band is checked
    // here, not the raster.
    const std::optional<qint64> hz = ParseMegahertz(caption.mid(colon + 1));
    if (!hz || !InBand(*hz))
        return std::nullopt;
    return hz;
}

// Each row has to fill the 21 columns of kCsvHeader in their order. The Name column is written
// empty even when the entry has a name.
QByteArray WriteMemoryCsv(const std::vector<MemoryEntry>& entries) {
    QByteArray csv = kCsvHeader.toUtf8() + "\r\n";
    for (const MemoryEntry& entry : entries) {
        const int item = RasterItemOfHz(entry.hz);
        const char* step = (item < 0 ? entry.rasterItem : item) == 1 ? "20.00" : "12.50";
        // A simplex FM channel without tones, as CHIRP writes it; CHIRP gives a CSV channel
        // without a power of its own 50 W, and reads no channel whose Power is empty.
        csv += QByteArray::number(entry.channel) + ",," +
               FormatMegahertz(entry.hz, 6, QLatin1Char('.')).toLatin1() +
               ",,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM," + step + ',' +
               (entry.skip ? "S" : "") + ",50W,,,,,\r\n";
    }
    return csv;
}

MemoryCsvResult ReadMemoryCsv(const QByteArray& data) {
    MemoryCsvResult result;
    // Checked here as well as in ReadMemoryCsvFile, since that one may read a byte more than the
    // bound and leaves the refusal to this test.
    if (data.size() > kMemoryCsvMaxBytes) {
        result.errors << MemoryCsvTooLarge();
        return result;
    }
    // Text only: control characters other than tab and line ends mean another kind of file.
    for (const char c : data) {
        // Where char is signed, the bytes of an umlaut are negative and would pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) {
            result.errors << kKeineCsvDatei;
            return result;
        }
    }
    QByteArray bytes = data;
    // Taken off before decoding because the Latin-1 fallback would turn the mark into three
    // characters in front of the first column name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // A list written by hand in an older Windows editor: only its names could be wrong.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);

    // Comment lines before the header, as CHIRP keeps them.
    qsizetype start = 0;
    // Added back to the record lines below, so that messages name the line as an editor shows it.
    int skippedLines = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(start, end - start).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            break;
        start = end + 1;
        ++skippedLines;
    }
    const QString body = text.mid(start);
    // With no line feed in the text indexOf gives -1, and left(-1) returns all of it.
    const QChar delimiter = Delimiter(body.left(body.indexOf(QLatin1Char('\n'))));
    std::vector<Record> records;
    // A usable header has at least two fields, as both Location and Frequency are required. A text
    // with nothing but blanks or comments is reported as having no channels rather than as no CSV.
    if (!SplitRecords(body, delimiter, records) || records.empty() ||
        records.front().fields.size() < 2) {
        result.errors << (records.empty() && body.trimmed().isEmpty() ? kKeineKanaele
                                                                      : kKeineCsvDatei);
        return result;
    }
    const QStringList header = records.front().fields;
    // Finds the first column of that name in any case of letters; -1 means the list has no such
    // column.
    const auto column = [&header](const char* name) {
        for (qsizetype i = 0; i < header.size(); ++i)
            if (header[i].trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return -1;
    };
    const int location = column("Location");
    const int frequency = column("Frequency");
    const int duplex = column("Duplex");
    const int tstep = column("TStep");
    const int skip = column("Skip");
    const int name = column("Name");
    if (location < 0)
        result.errors << kSpalteFehlt.arg(QStringLiteral("Location"));
    if (frequency < 0)
        result.errors << kSpalteFehlt.arg(QStringLiteral("Frequency"));
    // Stops before the rows, but only after both required columns were looked at, so both can be
    // reported at once.
    if (!result.errors.isEmpty())
        return result;

    std::map<int, int> lineOfChannel;
    int rows = 0;
    QStringList errors;
    // Record 0 is the header.
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        if (Blank(record) || record.fields.first().trimmed().startsWith(QLatin1Char('#')))
            continue;
        ++rows;
        const int line = record.line + skippedLines;
        // A column the list lacks (index -1) and a row too short to reach the column both read as
        // empty text.
        const auto field = [&record](int index) {
            return index >= 0 && index < record.fields.size() ? record.fields[index].trimmed()
                                                              : QString();
        };
        MemoryEntry entry;
        bool ok = false;
        const QString place = field(location);
        entry.channel = place.toInt(&ok);
        if (!ok) {
            errors << kKeinPlatz.arg(line).arg(place);
        } else if (entry.channel < 1 || entry.channel > kMemoryChannels) {
            errors << kPlatzFehlt.arg(line).arg(place);
        } else if (const auto seen = lineOfChannel.find(entry.channel);
                   seen != lineOfChannel.end()) {
            errors << kPlatzDoppelt.arg(line).arg(entry.channel).arg(seen->second);
        } else {
            // Only the first use of a channel is noted, so a third row for it also points back to
            // the first.
            lineOfChannel[entry.channel] = line;
        }
        const QString given = field(frequency);
        const std::optional<qint64> hz = ParseMegahertz(given);
        // Asked before the parse result, because ParseMegahertz gives none for empty text too and
        // the message would be the wrong one.
        if (given.isEmpty()) {
            errors << kFrequenzFehlt.arg(line);
        } else if (!hz) {
            errors << kKeineFrequenz.arg(line).arg(given);
        } else if (!InBand(*hz)) {
            errors << kAusserhalbBand.arg(line).arg(given);
        } else if (RasterItemOfHz(*hz) < 0) {
            errors << kNebenRaster.arg(line).arg(given);
        } else {
            entry.hz = *hz;
            entry.rasterItem = RasterItemOfHz(*hz);
            // The list's own step where the channel lies on it too.
            const std::optional<qint64> step = ParseMegahertz(field(tstep));
            // TStep is in kHz, but ParseMegahertz scales by a million, so "20.00" arrives as
            // 20000000. At 144.100 MHz, which lies on both rasters, this changes item 0 to 1; at
            // 144.0125 MHz the raster test fails and the step is ignored.
            if (step && *step == 20000000 && (*hz - kBandStartHz) % 20000 == 0)
                entry.rasterItem = 1;
        }
        // "off" is a channel that is only listened to; the unit does no shift at all.
        const QString shift = field(duplex);
        if (!shift.isEmpty() && shift.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0)
            errors << kDuplex.arg(line).arg(shift);
        entry.skip = field(skip).compare(QLatin1String("S"), Qt::CaseInsensitive) == 0;
        entry.name = field(name);
        // Rows with faults are added too; the entries are cleared further down if any error was
        // recorded.
        result.entries.push_back(entry);
    }
    // Put in front so that the cut to kMaxErrors cannot drop it.
    if (rows > kMemoryChannels)
        errors.prepend(kZuVieleKanaele.arg(rows));
    if (rows == 0)
        errors << kKeineKanaele;
    if (errors.size() > kMaxErrors) {
        // With 25 errors the first 20 stay and one closing line says that 5 more follow.
        const qsizetype more = errors.size() - kMaxErrors;
        errors = errors.mid(0, kMaxErrors);
        errors << kWeitereFehler.arg(more);
    }
    result.errors = errors;
    if (!result.Accepted()) {
        result.entries.clear();
        return result;
    }
    // Channel numbers are unique by now, as a duplicate would have refused the list, so the order
    // is fully determined.
    std::sort(result.entries.begin(), result.entries.end(),
              [](const MemoryEntry& a, const MemoryEntry& b) { return a.channel < b.channel; });
    return result;
}

MemoryCsvResult ReadMemoryCsvFile(const QString& path) {
    MemoryCsvResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Both values go into one arg call, so a "%2" within the path is not taken for a
        // placeholder.
        result.errors << kUnlesbar.arg(path, file.errorString());
        return result;
    }
    // Never more than one byte beyond the bound, whatever the file says its size is (a pipe,
    // a file still growing).
    if (file.size() > kMemoryCsvMaxBytes) {
        result.errors << MemoryCsvTooLarge();
        return result;
    }
    // The one extra byte tells a file of exactly the allowed size from a longer one whose size was
    // not known: the longer one then fails the size check in ReadMemoryCsv.
    const QByteArray data = file.read(kMemoryCsvMaxBytes + 1);
    // read may return part of the data when it fails, and a shortened list could still look valid.
    if (file.error() != QFileDevice::NoError) {
        result.errors << kUnlesbar.arg(path, file.errorString());
        return result;
    }
    return ReadMemoryCsv(data);
}

QStringList MemoryListLines(const std::vector<MemoryEntry>& entries) {
    QStringList lines;
    for (const MemoryEntry& entry : entries) {
        QString line =
            kZeile.arg(entry.channel).arg(FormatMegahertz(entry.hz, 4, QLatin1Char(',')));
        // Names longer than 40 characters are shown cut.
        if (!entry.name.isEmpty())
            line += QStringLiteral(" „%1“").arg(entry.name.left(40));
        if (entry.skip)
            line += kAuslassen;
        lines << line;
    }
    return lines;
}

QString MemoryCsvTooLarge() {
    return kZuGross.arg(kMemoryCsvMaxBytes / 1024);
}

QString MemoryListQuestion() {
    return kFrage;
}
