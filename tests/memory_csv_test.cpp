/*
 * Follows a channel list through three layers: ReadMemoryCsv turns bytes into entries or errors,
 * the unit exports and imports entries over the simulated board's serial port, and the station
 * program does both as a process with exit codes. The simulator records the commands it receives,
 * so the tests can check what was sent, and in which order, besides what the memories hold.
 * Settings must be on disk before a unit or process starts, because the port comes from there.
 * ClearReceived drops earlier commands where only the next step counts.
 */
#include "platform/IniFile.h"
#include "support/ProgramRun.h"
#include "support/UnitFixture.h"
#include "tuning/MemoryCsv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// Channel lists in CHIRP's CSV: written from the board simulator's memories, read back into a
// fresh one, and what a list from CHIRP or a person holds.
namespace {

using Lines = std::vector<std::string>;

const std::array<std::string, 10> kChannels = {"144.0125", "144.0200", "144.5000", "145.9875",
                                               "145.0000", "145.2125", "145.3500", "145.6600",
                                               "145.7875", "146.0000"};

class MemoryCsv : public UnitFixture {};

// The full round trip: memories and skip marks go out as CSV, and a second simulator with other
// contents must end up with the same ones.
TEST_F(MemoryCsv, ExportedChannelsComeBackIntoAFreshBoard) {
    sim.WithBoard([](sim::Board& board) {
        for (int n = 1; n <= 10; ++n)
            board.SetMemory(n, kChannels[static_cast<std::size_t>(n - 1)]);
    });
    WritePortSettings();
    CreateUnit();
    ConnectToBoard();
    // The skip marks are the unit's own and are set without a command to the board, as the single
    // "L" below confirms. The CSV is therefore their only way to the second unit.
    unit->SetMemorySkipped(3, true);
    unit->SetMemorySkipped(8, true);
    QByteArray csv;
    ASSERT_TRUE(unit->ExportMemories(csv));
    // One "L" is enough for the export; the ten memories are not asked for one by one.
    EXPECT_EQ(Received(), (Lines{"L"}));
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 12); // header, ten channels, nothing after the last CR LF
    // The split is at LF, so the CR of each line end stays on the piece.
    EXPECT_EQ(lines[0], kCsvHeader.toUtf8() + '\r');
    EXPECT_EQ(lines[1],
              "1,,144.012500,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,12.50,,50W,,,,,\r");
    // 144.0200 is 20 kHz above 144 MHz and no multiple of 12.5 kHz, so its step is 20.00.
    EXPECT_EQ(lines[2],
              "2,,144.020000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,20.00,,50W,,,,,\r");
    // 144.5000 fits both rasters (40 steps of 12.5 kHz or 25 of 20 kHz) and is written with 12.50.
    // The S behind it is the skip mark set above.
    EXPECT_EQ(lines[3],
              "3,,144.500000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,12.50,S,50W,,,,,\r");
    EXPECT_TRUE(lines[11].isEmpty());

    // Another board, another program folder: nothing of the first is known there.
    unit.reset();
    sim::Simulator fresh;
    // The skip list is stored in the settings, so the old file has to go; otherwise marks 3 and 8
    // could come from there instead of the CSV.
    QFile::remove(QDir(programDir.path()).filePath(QStringLiteral("setvelmo.cfg")));
    // Points the next unit at the second simulator. This must happen before CreateUnit.
    WriteFile(QStringLiteral("comsetup.ini"), QStringLiteral("[ComPort]\nPort=%1\n")
                                                  .arg(QString::fromStdString(fresh.DevicePath()))
                                                  .toUtf8());
    CreateUnit();
    unit->Connect();
    ASSERT_TRUE(unit->Connected());
    // Connecting sends commands of its own; dropping them lets the count of 40 below cover the
    // import alone.
    fresh.ClearReceived();
    const MemoryCsvResult read = ReadMemoryCsv(csv);
    ASSERT_TRUE(read.Accepted()) << read.errors.join(u'|').toStdString();
    ASSERT_EQ(read.entries.size(), 10u);
    // 145.5000 is in none of the exported channels, so a memory that the import missed would stand
    // out.
    fresh.WithBoard([](sim::Board& board) {
        for (int n = 1; n <= 10; ++n)
            board.SetMemory(n, "145.5000");
    });
    ASSERT_TRUE(unit->ImportMemories(read.entries)) << reporter.reports.join(u'|').toStdString();
    EXPECT_TRUE(reporter.reports.isEmpty()) << reporter.reports.join(u'|').toStdString();
    fresh.WithBoard([](sim::Board& board) {
        for (int n = 1; n <= 10; ++n)
            EXPECT_EQ(board.Memory(n), kChannels[static_cast<std::size_t>(n - 1)]) << n;
    });
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(unit->MemorySkipped(n), n == 3 || n == 8) << n;
    // Each channel as "Speichern" stores it.
    const Lines received = fresh.ReceivedLines();
    // Ten channels with four commands each: F with the frequency, W with the memory number, then L
    // and I.
    ASSERT_EQ(received.size(), 40u);
    EXPECT_EQ((Lines(received.begin(), received.begin() + 8)),
              (Lines{"F144.0125", "W1", "L", "I", "F144.0200", "W2", "L", "I"}));
    // The skip list is kept for the next start.
    EXPECT_EQ(IniFile(unit->GeneralSettingsFile())
                  .ReadString(QStringLiteral("Suchlauf"), QStringLiteral("Auslassen"), {}),
              QStringLiteral("3,8"));
}

// The import goes channel by channel and stops at the first refusal. What was stored before stays,
// so the user has to be told where the list broke off.
TEST_F(MemoryCsv, AChannelTheBoardRefusesStopsTheListThere) {
    WritePortSettings();
    CreateUnit();
    ConnectToBoard();
    const MemoryCsvResult read =
        ReadMemoryCsv("Location,Frequency\r\n1,144.5\r\n2,145.5\r\n3,145.0\r\n");
    ASSERT_TRUE(read.Accepted());
    // The hook answers only the second channel's frequency with an error. For every other command
    // nullopt leaves the reply to the simulated board, so channel 1 is stored as usual.
    sim.SetReplyHook([](const std::string& command) -> std::optional<std::string> {
        if (command == "F145.5000")
            return std::string("ERROR\r\n");
        return std::nullopt;
    });
    EXPECT_FALSE(unit->ImportMemories(read.entries));
    // No "W2" after the refused frequency: it would store what the unit was still tuned to.
    EXPECT_EQ(Received(), (Lines{"F144.5000", "W1", "L", "I", "F145.5000"}));
    EXPECT_TRUE(reporter.reports.contains(QStringLiteral(
        "Speicher 2 ist nicht gespeichert; die Kanäle der Liste danach auch nicht.")))
        << reporter.reports.join(u'|').toStdString();
}

TEST_F(MemoryCsv, NothingIsExportedOrStoredWithoutABoard) {
    WritePortSettings();
    CreateUnit();
    QByteArray csv;
    EXPECT_FALSE(unit->ExportMemories(csv));
    // A valid entry on 144.5 MHz, so the refusal can only come from the missing connection.
    EXPECT_FALSE(unit->ImportMemories({MemoryEntry{1, 144500000, 0, false, {}}}));
    // Both calls report the same message once each, in the order of the calls.
    EXPECT_EQ(reporter.reports, (QStringList{QStringLiteral("COM Port ist nicht connected!"),
                                             QStringLiteral("COM Port ist nicht connected!")}));
    EXPECT_TRUE(Received().empty());
}

// A list that must be read, with the channels expected from it; the text in what identifies the
// case when it fails.
struct Accepted {
    const char* what;
    QByteArray csv;
    // Memory number and frequency in Hz, in the order of the list's rows.
    std::vector<std::pair<int, qint64>> channels;
};

TEST(MemoryCsvRead, ListsAsChirpOrAPersonWritesThemAreRead) {
    // Columns are found by their header names, so their order is free, and all but Location and
    // Frequency may be missing. Commas or semicolons separate the fields, and "145,2125" between
    // semicolons is 145212500 Hz. Quoted fields may hold the separator and doubled quotes. A
    // Duplex of "off" passes, as it asks for no second frequency.
    const std::vector<Accepted> cases = {
        {"CHIRP's own lines, quoted where CHIRP quotes",
         "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
         "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n"
         "1,\"DB0XY, Nord\",145.500000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,12.50,,50W,"
         "\"sagt \"\"hallo\"\"\",,,,\r\n"
         "4,S20,145.600000,off,0.000000,Tone,88.5,88.5,023,NN,023,Tone->Tone,NFM,20.00,S,5.0W,,,"
         ",,\r\n",
         {{1, 145500000}, {4, 145600000}}},
        {"columns in another order, most of them missing, LF and a BOM",
         "\xEF\xBB\xBF\"Frequency\",\"Skip\",\"Location\"\n\"144.8\",\"S\",\"10\"\n",
         {{10, 144800000}}},
        {"comment lines, an empty line and empty columns",
         "# Relais im Umkreis\nLocation,Frequency,Duplex,Name\n\n2 , 144.0125 ,,\n# Ende\n",
         {{2, 144012500}}},
        {"a German spreadsheet's semicolons and decimal commas",
         "Location;Frequency;Name\r\n3;145,2125;Ortsrunde\r\n",
         {{3, 145212500}}},
        {"the last line without its line end", "Location,Frequency\n7,146.0", {{7, 146000000}}},
    };
    for (const Accepted& c : cases) {
        const MemoryCsvResult read = ReadMemoryCsv(c.csv);
        // ASSERT stops here, since the error texts say more than a comparison with an empty list
        // would.
        ASSERT_TRUE(read.Accepted()) << c.what << ": " << read.errors.join(u'|').toStdString();
        std::vector<std::pair<int, qint64>> channels;
        for (const MemoryEntry& entry : read.entries)
            channels.emplace_back(entry.channel, entry.hz);
        EXPECT_EQ(channels, c.channels) << c.what;
    }
    // Reads the first case again for the fields that the pairs above leave out: name, skip mark
    // and raster.
    const MemoryCsvResult chirp = ReadMemoryCsv(cases[0].csv);
    EXPECT_EQ(chirp.entries[0].name, QStringLiteral("DB0XY, Nord"));
    EXPECT_FALSE(chirp.entries[0].skip);
    EXPECT_TRUE(chirp.entries[1].skip);
    // 145.6 MHz lies on both rasters; the list's TStep chose 20 kHz.
    EXPECT_EQ(chirp.entries[1].rasterItem, 1);
    // 145.5 MHz fits both rasters as well (120 steps of 12.5 kHz or 75 of 20 kHz); its TStep of
    // 12.50 gives item 0.
    EXPECT_EQ(chirp.entries[0].rasterItem, 0);
    // The lines shown to the user have a decimal comma and four decimals, the name only in quotes
    // behind the frequency, and a note for skipped channels.
    EXPECT_EQ(MemoryListLines(chirp.entries),
              (QStringList{QStringLiteral("Speicher 1: 145,5000 MHz „DB0XY, Nord“"),
                           QStringLiteral("Speicher 4: 145,6000 MHz „S20“ (beim Suchlauf "
                                          "übersprungen)")}));
}

// A list that must be rejected, with one message that has to be among its errors.
struct Refused {
    const char* what;
    QByteArray csv;
    QString message;
};

// Builds a list with memories 1 to count, all on 145.5 MHz, so that nothing but the number of rows
// and their locations can be wrong.
QByteArray Rows(int count) {
    QByteArray csv = "Location,Frequency\r\n";
    for (int n = 1; n <= count; ++n)
        csv += QByteArray::number(n) + ",145.500000\r\n";
    return csv;
}

// One bad row rejects the whole list: no entries come back, not even the valid ones before it.
TEST(MemoryCsvRead, BadListsAreRefusedWholeWithTheirReason) {
    const QByteArray good = "Location,Frequency,Duplex\r\n1,145.500000,\r\n";
    // The band cases miss the edges by one 12.5 kHz step: 146.0125 and 143.9875 MHz. 144.010 is in
    // the band but 10 kHz above its start, which neither 12.5 nor 20 divides. The messages repeat
    // the number as the list has it, so 145600 meant as kHz is shown as MHz. The picture's length
    // of 16 is given because its zero bytes would otherwise end the array early.
    const std::vector<Refused> cases = {
        {"no Frequency column", "Location,Name\r\n1,Relais\r\n",
         QStringLiteral("Die Spalte „Frequency“ fehlt.")},
        {"no Location column", "Name,Frequency\r\nRelais,145.5\r\n",
         QStringLiteral("Die Spalte „Location“ fehlt.")},
        {"a frequency above the band", good + "2,146.012500,\r\n",
         QStringLiteral("Zeile 3: 146.012500 MHz liegt außerhalb des Bandes von 144 bis 146 MHz.")},
        {"a frequency just below the band", good + "2,143.987500,\r\n",
         QStringLiteral("Zeile 3: 143.987500 MHz liegt außerhalb des Bandes von 144 bis 146 MHz.")},
        {"a frequency off both rasters", good + "2,144.010000,\r\n",
         QStringLiteral("Zeile 3: 144.010000 MHz liegt auf keinem Kanal des 12,5- oder "
                        "20-kHz-Rasters.")},
        {"Duplex +", good + "2,145.600000,+\r\n",
         QStringLiteral("Zeile 3: Duplex „+“ kann das Gerät nicht; es sendet nur auf seiner "
                        "Empfangsfrequenz.")},
        {"Duplex split", good + "2,145.600000,split\r\n",
         QStringLiteral("Zeile 3: Duplex „split“ kann das Gerät nicht; es sendet nur auf seiner "
                        "Empfangsfrequenz.")},
        {"eleven rows", Rows(11),
         QStringLiteral("Die Datei enthält 11 Kanäle; das Gerät hat nur 10 Speicher.")},
        {"a location past 10", good + "11,145.600000,\r\n",
         QStringLiteral("Zeile 3: Speicherplatz 11 gibt es nicht; das Gerät hat die Speicher 1 "
                        "bis 10.")},
        {"CHIRP's location 0", "Location,Frequency\r\n0,145.5\r\n",
         QStringLiteral("Zeile 2: Speicherplatz 0 gibt es nicht; das Gerät hat die Speicher 1 "
                        "bis 10.")},
        {"a location twice", good + "1,145.600000,\r\n",
         QStringLiteral("Zeile 3: Speicherplatz 1 steht schon in Zeile 2.")},
        {"a frequency in kHz", good + "2,145600,\r\n",
         QStringLiteral("Zeile 3: 145600 MHz liegt außerhalb des Bandes von 144 bis 146 MHz.")},
        {"a frequency that is none", good + "2,145.6.0,\r\n",
         QStringLiteral("Zeile 3: „145.6.0“ ist keine Frequenz in MHz.")},
        {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         QStringLiteral("Die Datei ist keine CSV-Datei.")},
        {"plain text", "Hallo Welt\nwie geht es\n",
         QStringLiteral("Die Datei ist keine CSV-Datei.")},
        {"a quote left open", "Location,Frequency\r\n1,\"145.5\r\n",
         QStringLiteral("Die Datei ist keine CSV-Datei.")},
        {"an empty file", "", QStringLiteral("Die Datei enthält keine Kanäle.")},
        {"a header alone", "Location,Frequency\r\n",
         QStringLiteral("Die Datei enthält keine Kanäle.")},
    };
    for (const Refused& c : cases) {
        const MemoryCsvResult read = ReadMemoryCsv(c.csv);
        EXPECT_FALSE(read.Accepted()) << c.what;
        EXPECT_TRUE(read.entries.empty()) << c.what;
        // contains and not an exact match, because a list may break more than one rule: with
        // eleven rows, the last location does not exist either.
        EXPECT_TRUE(read.errors.contains(c.message))
            << c.what << ": " << read.errors.join(u'|').toStdString();
    }
}

TEST(MemoryCsvRead, AFileBeyond64KiBIsRefusedUnread) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("liste.csv"));
    const QString tooLarge = QStringLiteral(
        "Die Datei ist größer als 64 KiB; eine Kanalliste für 10 Speicher ist viel kleiner. Sie "
        "wird nicht gelesen.");
    // Writes a file of exactly size bytes. The padding follows a # and is thus a comment line, so
    // the list stays valid with one channel and only its size can be the reason for a refusal.
    // size must not be below the 30 bytes of the beginning. The file is closed when the lambda
    // ends, so its bytes are on disk before the next read.
    const auto fileOf = [&path](qint64 size) {
        QByteArray csv = "Location,Frequency\r\n1,145.5\r\n#";
        csv += QByteArray(size - csv.size(), 'x');
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(csv);
    };
    fileOf(10 * 1024 * 1024);
    EXPECT_EQ(ReadMemoryCsvFile(path).errors, QStringList{tooLarge});
    // The limit itself is still allowed: one byte more is refused, exactly kMemoryCsvMaxBytes is
    // read.
    fileOf(kMemoryCsvMaxBytes + 1);
    EXPECT_EQ(ReadMemoryCsvFile(path).errors, QStringList{tooLarge});
    fileOf(kMemoryCsvMaxBytes);
    const MemoryCsvResult read = ReadMemoryCsvFile(path);
    EXPECT_TRUE(read.Accepted()) << read.errors.join(u'|').toStdString();
    EXPECT_EQ(read.entries.size(), 1u);
    // A missing file gives a result that is not accepted; the caller needs no check of its own
    // beforehand.
    EXPECT_FALSE(ReadMemoryCsvFile(dir.filePath(QStringLiteral("fehlt.csv"))).Accepted());
}

// velmo-station's own options, against the simulator.
class StationMemories : public ::testing::Test {
protected:
    // Runs the program to its end and returns its exit code. The settings are written first so
    // that the process finds the simulator's port. input is what a user would type; closing the
    // channel behind it gives a program that asks for more an end of input instead of a wait. A
    // process still running after 20 seconds fails the test.
    int Run(ProgramRun& program, const QStringList& arguments, const QByteArray& input = {}) {
        program.WriteSettings(QString::fromStdString(sim.DevicePath()), false);
        program.Start(arguments);
        program.Process().write(input);
        program.Process().closeWriteChannel();
        EXPECT_TRUE(program.Process().waitForFinished(20000));
        return program.Process().exitCode();
    }
    // googletest builds the fixture anew for each test, so every test starts with its own board.
    sim::Simulator sim;
};

TEST_F(StationMemories, ExportsAndImportsWithTheListConfirmed) {
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    // The umlaut in the name also checks that a path outside ASCII passes through the command line
    // and into the message.
    const QString file = QDir(program.Folder()).filePath(QStringLiteral("kanäle.csv"));
    EXPECT_EQ(Run(program, {QStringLiteral("--export-memories"), file}), 0)
        << program.StandardError().toStdString();
    EXPECT_TRUE(program.StandardError().contains(
        QStringLiteral("Kanalliste nach %1 geschrieben.").arg(file)));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray csv = written.readAll();
    EXPECT_TRUE(csv.startsWith(kCsvHeader.toUtf8() + "\r\n1,,144.012500,"));
    // Header and ten channels, each with its line end.
    EXPECT_EQ(csv.count('\n'), 11);

    program.WriteFile(QStringLiteral("neu.csv"), "Location,Frequency\n2,145.5\n5,144.8\n");
    const QString list = QDir(program.Folder()).filePath(QStringLiteral("neu.csv"));
    // Not confirmed: nothing is sent at all.
    sim.ClearReceived();
    EXPECT_EQ(Run(program, {QStringLiteral("--import-memories"), list}, "n\n"), 1);
    // The list and the question go to standard output, results and errors to standard error.
    const QString out = QString::fromUtf8(program.Process().readAllStandardOutput());
    EXPECT_TRUE(
        out.contains(QStringLiteral("Speicher 2: 145,5000 MHz\nSpeicher 5: 144,8000 MHz\n")))
        << out.toStdString();
    // The capital N marks no as the preset answer; only the j further down stores anything.
    EXPECT_TRUE(out.contains(QStringLiteral("[j/N]")));
    EXPECT_TRUE(sim.ReceivedLines().empty());

    // Here the file is joined to the option with an equals sign, above it was a separate argument.
    // Both forms have to work.
    EXPECT_EQ(Run(program, {QStringLiteral("--import-memories=") + list}, "j\n"), 0)
        << program.StandardError().toStdString();
    EXPECT_TRUE(program.StandardError().contains(
        QStringLiteral("2 Speicher aus der Kanalliste gespeichert.")));
    // Memories 2 and 5 come from the list. Memory 3 is not in it and keeps its value: an import
    // does not clear what the list leaves out.
    sim.WithBoard([](sim::Board& board) {
        EXPECT_EQ(board.Memory(2), "145.5000");
        EXPECT_EQ(board.Memory(5), "144.8000");
        EXPECT_EQ(board.Memory(3), "144.5000");
    });

    // Memory 2 already holds the list's value from the run before, so it is changed first;
    // otherwise the second import could do nothing and still pass. With --yes no answer is
    // supplied.
    sim.WithBoard([](sim::Board& board) { board.SetMemory(2, "146.0000"); });
    EXPECT_EQ(Run(program, {QStringLiteral("--import-memories"), list, QStringLiteral("--yes")}),
              0);
    sim.WithBoard([](sim::Board& board) { EXPECT_EQ(board.Memory(2), "145.5000"); });
}

// The window's program needs no window for a list: it hands over to the station.
TEST_F(StationMemories, TheWindowsProgramHandsTheListOverToTheStation) {
    ProgramRun program;
    program.AddProgram(QStringLiteral(VELMO_STATION_PATH));
    const QString file = QDir(program.Folder()).filePath(QStringLiteral("liste.csv"));
    // The exit code has to come back through the window's program, and the file shows that the
    // export was really carried out.
    EXPECT_EQ(Run(program, {QStringLiteral("--export-memories"), file}), 0)
        << program.StandardError().toStdString();
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(StationMemories, ABadListIsRefusedBeforeTheBoardIsAsked) {
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    // Location and frequency are valid, so the Duplex of "-" is the only reason for the refusal.
    program.WriteFile(QStringLiteral("schlecht.csv"), "Location,Frequency,Duplex\n1,145.6,-\n");
    sim.ClearReceived();
    // --yes rules out a missing confirmation as the cause of exit code 1.
    EXPECT_EQ(Run(program, {QStringLiteral("--import-memories"),
                            QDir(program.Folder()).filePath(QStringLiteral("schlecht.csv")),
                            QStringLiteral("--yes")}),
              1);
    const QString err = program.StandardError();
    EXPECT_TRUE(err.contains(QStringLiteral("wird nicht übernommen:")));
    EXPECT_TRUE(err.contains(QStringLiteral("Zeile 2: Duplex „-“ kann das Gerät nicht")))
        << err.toStdString();
    EXPECT_TRUE(sim.ReceivedLines().empty());

    // An option without its file, and export and import at once, are mistakes in the call. They
    // give exit code 2, apart from the 1 for a refused or declined list.
    for (const QStringList& wrong : {QStringList{QStringLiteral("--export-memories")},
                                     QStringList{QStringLiteral("--export-memories=a.csv"),
                                                 QStringLiteral("--import-memories=b.csv")}}) {
        ProgramRun run{QStringLiteral(VELMO_STATION_PATH)};
        EXPECT_EQ(Run(run, wrong), 2) << wrong.join(u' ').toStdString();
    }
}

} // namespace
