#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Channel lists in CHIRP's CSV, the format radio amateurs keep and share them in. The unit
// holds a frequency per memory channel and nothing else; the other columns are written as
// CHIRP writes a plain simplex FM channel and are not read back.

// One memory channel of a list.
struct MemoryEntry {
    int channel = 0; // 1 to 10
    qint64 hz = 0;
    // The raster item the channel is stored on: 0 for 12.5 kHz, 1 for 20 kHz.
    int rasterItem = 0;
    // Skipped by a memory scan (CHIRP's Skip column "S").
    bool skip = false;
    // The list's Name, only shown when the list is confirmed.
    QString name;
};

// A file beyond this is no channel list of ten channels; it is refused unread.
inline constexpr qint64 kMemoryCsvMaxBytes = 64 * 1024;

inline const QString kCsvHeader = QStringLiteral(
    "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
    "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE");

// The raster item a frequency of the band lies on (12.5 kHz wins where both fit), or -1.
int RasterItemOfHz(qint64 hz);

// The frequency a memory caption of the unit names ("M3:144.5000"), or none.
std::optional<qint64> CaptionHz(const QString& caption);

// The list as CSV: the header line, then one line per entry, each ending in CR LF as CHIRP's
// own files do. Entries are written in the order given.
QByteArray WriteMemoryCsv(const std::vector<MemoryEntry>& entries);

// What a list read from a file holds: its channels in channel order, or the German reasons
// why the whole file is refused.
struct MemoryCsvResult {
    std::vector<MemoryEntry> entries;
    QStringList errors;
    bool Accepted() const { return errors.isEmpty(); }
};

// Reads a list from CHIRP or written by hand: columns by name (Location and Frequency
// needed, the rest may be missing or in any order), quoted fields, CR LF or LF, a UTF-8 BOM,
// comment lines beginning with "#". Any fault refuses the whole list.
MemoryCsvResult ReadMemoryCsv(const QByteArray& data);

// Reads the file at `path`: one beyond kMemoryCsvMaxBytes is refused without reading it.
MemoryCsvResult ReadMemoryCsvFile(const QString& path);

// Why a list beyond kMemoryCsvMaxBytes is refused.
QString MemoryCsvTooLarge();

// The lines shown to confirm a list: "Speicher 3: 144,5000 MHz" and what else it says.
QStringList MemoryListLines(const std::vector<MemoryEntry>& entries);
// The question asked under them.
QString MemoryListQuestion();

// German texts of the list's faces.
inline const QString kKanallisteGespeichert =
    QStringLiteral("%1 Speicher aus der Kanalliste gespeichert.");
inline const QString kKanallisteGeschrieben = QStringLiteral("Kanalliste nach %1 geschrieben.");
inline const QString kKanallisteNichtGeschrieben =
    QStringLiteral("Die Kanalliste kann nicht nach %1 geschrieben werden: %2");
inline const QString kKanallisteAbgelehnt =
    QStringLiteral("Die Kanalliste %1 wird nicht übernommen:");
