/*
 * Drives a RadioUnit through connecting, tuning, memories, settings and failures, and compares
 * three views of each step: the unit's own state, the command lines the simulated board received,
 * and what the reporter was told. Tests that need settings files write them before CreateUnit,
 * because the values are expected to be loaded straight after it. The fixture holds the simulator,
 * the unit, the reporter and the program folder that the steps of a test share. A fault set on the
 * simulator stays until it is set back to None, so its place between the steps decides which
 * command fails.
 */
#include "platform/IniFile.h"
#include "support/UnitFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The unit on its own, as the station and every face get it: no widget anywhere in this
// program, the board simulator on a pseudo-terminal.
namespace {

using Lines = std::vector<std::string>;

const QString kNichtConnected = QStringLiteral("COM Port ist nicht connected!");
const QString kUebertragungsfehler = QStringLiteral("Übertragungsfehler!");

class Unit : public UnitFixture {
protected:
    // Built from the simulator's present device path at each call, so it must be compared before a
    // restart that could change the path. The fixed tail matches only a port at 9600 baud.
    QString PortText() const {
        return QString::fromStdString(sim.DevicePath()) + QStringLiteral(":9600,8,None,1");
    }
};

TEST_F(Unit, ConnectsIdentifiesAndReadsTheBoardThenDisconnects) {
    WritePortSettings();
    CreateUnit();
    EXPECT_EQ(unit->StatusText(), PortText());
    // The spies are attached after CreateUnit and before Connect, so they count only what
    // connecting emits.
    QSignalSpy status(unit.get(), &RadioUnit::StatusChanged);
    QSignalSpy tuning(unit.get(), &RadioUnit::TuningChanged);
    QSignalSpy memories(unit.get(), &RadioUnit::MemoriesChanged);
    // The board gets its identification and memory before Connect, which is when the unit reads
    // both.
    sim.WithBoard([](sim::Board& board) {
        board.SetId("Velmo 3.1");
        board.SetMemory(2, "144.8000");
    });

    unit->Connect();
    EXPECT_TRUE(unit->Connected());
    EXPECT_EQ(Received(), (Lines{"I", "I", "L"}));
    EXPECT_EQ(unit->Identification(), QStringLiteral("Velmo 3.1"));
    EXPECT_EQ(unit->StatusText(), QStringLiteral("Velmo 3.1"));
    EXPECT_EQ(unit->ResultText(), QStringLiteral("OK"));
    EXPECT_TRUE(unit->DisconnectOffered());
    EXPECT_EQ(unit->DisplayText(), QStringLiteral("145500 0"));
    EXPECT_EQ(unit->TuningState(), RadioUnit::Tuning::Confirmed);
    // Captions are indexed from 0 while the board numbers its memories from 1, so index 1 is M2.
    EXPECT_EQ(unit->MemoryCaption(1), QStringLiteral("M2:144.8000"));
    EXPECT_TRUE(unit->Lamp(0));
    EXPECT_FALSE(unit->Lamp(1));
    EXPECT_FALSE(unit->Lamp(2));
    EXPECT_TRUE(reporter.reports.isEmpty());
    // Every face hears of each kind of change.
    EXPECT_GE(status.size(), 1);
    EXPECT_GE(tuning.size(), 1);
    EXPECT_GE(memories.size(), 1);

    unit->Disconnect();
    EXPECT_FALSE(unit->Connected());
    EXPECT_FALSE(unit->DisconnectOffered());
    EXPECT_EQ(unit->StatusText(), PortText());
    EXPECT_EQ(unit->Identification(), QString());
    EXPECT_FALSE(unit->Lamp(0));
}

// A line that fails for good, met by a command or while idle, leaves the unit as Disconnect
// does, with no confirmed frequency and no "OK": every face shows it so, with no command.
TEST_F(Unit, ALostLineLeavesTheUnitDisconnected) {
    WritePortSettings();
    CreateUnit();
    // Both passes use the same unit, so the second also shows that it can connect again after a
    // lost line.
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle ? "while idle" : "in a command");
        ConnectToBoard();
        QSignalSpy status(unit.get(), &RadioUnit::StatusChanged);
        QSignalSpy tuning(unit.get(), &RadioUnit::TuningChanged);
        if (idle) {
            sim.HangUp();
            // The wait keeps the event loop running, since no command is under way that could
            // notice the loss.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !reporter.lost.isEmpty(); }, 5000));
            EXPECT_EQ(reporter.lost.size(), 1);
        } else {
            sim.SetFault(sim::Fault::Hangup);
            // In a command the caller learns of the loss from the exception, so the reporter's
            // list of lost lines must stay empty; only the idle loss is reported there.
            EXPECT_THROW(unit->FreqSetzen(), EComPort);
            sim.SetFault(sim::Fault::None);
            EXPECT_TRUE(reporter.lost.isEmpty());
        }
        EXPECT_FALSE(unit->Connected());
        EXPECT_FALSE(unit->DisconnectOffered());
        EXPECT_EQ(unit->StatusText(), PortText());
        EXPECT_EQ(unit->ResultText(), QStringLiteral("ERR"));
        EXPECT_EQ(unit->Identification(), QString());
        EXPECT_NE(unit->TuningState(), RadioUnit::Tuning::Confirmed);
        EXPECT_FALSE(unit->ConfirmedFrequency());
        for (int lamp = 0; lamp < 3; ++lamp)
            EXPECT_FALSE(unit->Lamp(lamp)) << lamp;
        EXPECT_GE(status.size(), 1);
        EXPECT_GE(tuning.size(), 1);
        // The watch ends with the line: nothing more is said.
        QTest::qWait(600);
        // One entry is expected after the idle pass and none after the command pass; a repeated
        // report during the wait would exceed the limit.
        EXPECT_LE(reporter.lost.size(), 1);
        // The next pass expects an empty list. The port settings are written again after the
        // restart and then reloaded, because the unit already exists and has read the earlier
        // file.
        reporter.lost.clear();
        sim.Restart();
        WritePortSettings();
        unit->LadeEinstellungen();
    }
}

TEST_F(Unit, NoBoardIsReportedAndLeavesThePortClosed) {
    WritePortSettings();
    sim.SetFault(sim::Fault::Error);
    CreateUnit();
    unit->Connect();
    EXPECT_FALSE(unit->Connected());
    EXPECT_FALSE(unit->DisconnectOffered());
    // Comparing the whole list also proves that the failed attempt is reported exactly once.
    EXPECT_EQ(reporter.reports, QStringList{QStringLiteral("Kein Velmogerät gefunden!")});
    EXPECT_EQ(unit->StatusText(), PortText());
}

// Nobody can answer a dialog at a station: a missing port settings file is reported and
// nothing is opened. A face with a dialog is asked for the settings first.
TEST_F(Unit, MissingPortSettingsAreAskedForOrReported) {
    CreateUnit();
    unit->Connect();
    EXPECT_FALSE(unit->Connected());
    // An ASSERT, because front() below needs an entry.
    ASSERT_EQ(reporter.reports.size(), 1);
    EXPECT_TRUE(
        reporter.reports.front().startsWith(QStringLiteral("Die Port-Einstellungen fehlen")))
        << reporter.reports.front().toStdString();

    QString askedFor;
    // The callback fills in the port itself and is handed the path of setvelmo.cfg; the chosen
    // port is then stored in the other file, comsetup.ini.
    unit->Connect([&](TComPort& port, const QString& setupFile) {
        askedFor = setupFile;
        port.SetPort(QString::fromStdString(sim.DevicePath()));
    });
    EXPECT_EQ(askedFor, programDir.filePath(QStringLiteral("setvelmo.cfg")));
    EXPECT_TRUE(unit->Connected());
    EXPECT_TRUE(ReadFile(QStringLiteral("comsetup.ini"))
                    .startsWith("[ComPort]\nPort=" + QByteArray(sim.DevicePath().c_str())));
}

TEST_F(Unit, TunesOnTheRasterAndShowsWhatTheUnitConfirmed) {
    WritePortSettings();
    CreateUnit();
    ConnectToBoard();
    // Too high a channel is clamped to the last one: 160 steps of 12.5 kHz are 2000 kHz above 144
    // MHz.
    unit->SetChannel(999);
    EXPECT_EQ(unit->Channel(), 160);
    // 144000 + 3 * 12.5 = 144037.5 kHz. Choosing a channel changes only the display; FreqSetzen
    // sends it.
    unit->SetChannel(3);
    EXPECT_EQ(unit->DisplayText(), QStringLiteral("144037 5"));
    EXPECT_EQ(unit->TuningState(), RadioUnit::Tuning::NotSent);

    unit->FreqSetzen();
    EXPECT_EQ(Received(), Lines{"F144.0375"});
    EXPECT_EQ(unit->Freq_Geraet(), QStringLiteral("144037 5"));
    EXPECT_EQ(unit->TuningState(), RadioUnit::Tuning::Confirmed);

    // The 20 kHz raster takes the channel at or below.
    unit->SetRasterItem(1);
    // 37.5 / 20 = 1.875, so channel 1, which is 144020 kHz. The same 2000 kHz now take 100 steps.
    EXPECT_EQ(unit->Channel(), 1);
    EXPECT_EQ(unit->ChannelMaximum(), 100);
    EXPECT_EQ(unit->DisplayText(), QStringLiteral("144020 0"));
    EXPECT_FALSE(unit->DisplayConfirmed());

    sim.SetFault(sim::Fault::Error);
    unit->FreqSetzen();
    EXPECT_EQ(unit->TuningState(), RadioUnit::Tuning::Failed);
    // A refused command also clears the frequency confirmed earlier, so the old 144037.5 is not
    // shown as the unit's.
    EXPECT_EQ(unit->Freq_Geraet(), QString());
    EXPECT_EQ(reporter.reports, QStringList{kUebertragungsfehler});
    EXPECT_EQ(unit->ResultText(), QStringLiteral("ERR"));

    // The read-back infers the raster from the unit's frequency.
    sim.SetFault(sim::Fault::None);
    // 145.0125 MHz lies 1012.5 kHz above the band's start: 81 steps of 12.5 kHz, but 50.625 of 20
    // kHz, so only raster item 0 fits.
    sim.WithBoard([](sim::Board& board) { board.SetFrequency("145.0125"); });
    unit->LeseFrequenz();
    EXPECT_EQ(unit->RasterItem(), 0);
    EXPECT_EQ(unit->DisplayText(), QStringLiteral("145012 5"));
    EXPECT_EQ(unit->TuningState(), RadioUnit::Tuning::Confirmed);
}

TEST_F(Unit, RecallsAndStoresTheSelectedMemory) {
    WritePortSettings();
    CreateUnit();
    ConnectToBoard();
    // Without a selection nothing is sent.
    unit->Auslesen();
    unit->Speichern();
    EXPECT_TRUE(Received().empty());

    sim.WithBoard([](sim::Board& board) { board.SetMemory(10, "144.8000"); });
    // SelectMemory takes an index from 0, SelectedMemory gives the board's number from 1.
    unit->SelectMemory(9);
    EXPECT_EQ(unit->SelectedMemory(), 10);
    unit->Auslesen();
    EXPECT_EQ(Received(), (Lines{"R10", "I"}));
    EXPECT_EQ(unit->DisplayText(), QStringLiteral("144800 0"));

    sim.ClearReceived();
    unit->SetChannel(unit->Channel() + 1);
    unit->Speichern();
    EXPECT_EQ(Received(), (Lines{"F144.8125", "W10", "L", "I"}));
    EXPECT_EQ(unit->MemoryCaption(9), QStringLiteral("M10:144.8125"));

    unit->Disconnect();
    unit->Speichern();
    // The single entry also shows that the two calls without a selection reported nothing.
    EXPECT_EQ(reporter.reports, QStringList{kNichtConnected});
}

TEST_F(Unit, DeviceInformationIsBothRepliesOrAConnectionError) {
    WritePortSettings();
    CreateUnit();
    EXPECT_EQ(unit->GeraeteInfo(), QStringLiteral("Verbindungsfehler!"));
    EXPECT_EQ(reporter.reports, QStringList{kNichtConnected});
    ConnectToBoard();
    const QString info = unit->GeraeteInfo();
    EXPECT_TRUE(info.startsWith(QStringLiteral("V:Velmo-Sim 1.0\n\r"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("OK\n\rM1:"))) << info.toStdString();
    EXPECT_TRUE(info.endsWith(QStringLiteral("OK\n\r"))) << info.toStdString();
    EXPECT_EQ(Received(), (Lines{"I", "L"}));
}

TEST_F(Unit, LoadsBothSettingsFilesAndStoresWhatTheDialogChose) {
    WritePortSettings(QStringLiteral("BaudRate=19200\n"));
    WriteFile(QStringLiteral("setvelmo.cfg"),
              "[Allgemein]\nScanPause=0x1E\nAutoConnect=2\n[Netzwerk]\nPort=4532\n");
    CreateUnit();
    EXPECT_EQ(unit->ProgPfad(), programDir.path() + QLatin1Char('/'));
    EXPECT_EQ(unit->Port().BaudRate(), TBaudRate::br19200);
    // The file's hexadecimal 0x1E is read as 30.
    EXPECT_EQ(unit->ScanPause(), 30);
    // The file holds 2, so a value other than 1 can switch this on as well.
    EXPECT_TRUE(unit->AutoConnectSetting());
    EXPECT_EQ(unit->Rigctl().port, 4532);
    // The file names only a port, so the address is the default.
    EXPECT_EQ(unit->Rigctl().address, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(unit->AutoConnectDue());

    ConnectToBoard();
    // The port is already closed when the callback runs. The unit reads the settings file again
    // afterwards, so the 45 written here replaces 30, and it stays disconnected.
    unit->Einstellung([](TComPort& port, const QString& setupFile) {
        EXPECT_FALSE(port.Connected());
        port.SetBaudRate(TBaudRate::br9600);
        IniFile(setupFile).WriteInteger(QStringLiteral("Allgemein"), QStringLiteral("ScanPause"),
                                        45);
    });
    EXPECT_FALSE(unit->Connected());
    EXPECT_EQ(unit->ScanPause(), 45);
    EXPECT_TRUE(ReadFile(QStringLiteral("comsetup.ini")).contains("BaudRate=9600\n"));
    EXPECT_EQ(unit->StatusText(), PortText());
}

// The first activation connects once, whether it finds a board or not.
TEST_F(Unit, AutomaticConnectionIsDueOnceOnly) {
    WritePortSettings();
    WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nAutoConnect=1\n");
    // With the board failing, the attempt itself must use up the automatic connection, not its
    // success.
    sim.SetFault(sim::Fault::Error);
    CreateUnit();
    ASSERT_TRUE(unit->AutoConnectDue());
    unit->AutoConnect();
    EXPECT_FALSE(unit->Connected());
    EXPECT_FALSE(unit->AutoConnectDue());
}

// A client's command reports nothing to the face: its failure comes back as a code, and
// shows in the unit's state. While the face is busy with its person, the unit is too.
TEST_F(Unit, AClientsCommandIsQuietAndGetsItsCode) {
    WritePortSettings();
    CreateUnit();
    // Frequencies here are in Hz. Without a connection the code is kRigPowerOff, with a board that
    // refuses it is kRigRejected.
    EXPECT_EQ(unit->SetFrequency(145000000), net::kRigPowerOff);
    ConnectToBoard();
    sim.SetFault(sim::Fault::Error);
    EXPECT_EQ(unit->SetFrequency(145012500), net::kRigRejected);
    EXPECT_EQ(unit->TuningState(), RadioUnit::Tuning::Failed);
    // The display moves to the requested frequency even though the board refused it; only the
    // tuning state tells the difference.
    EXPECT_EQ(unit->DisplayText(), QStringLiteral("145012 5"));
    sim.SetFault(sim::Fault::None);
    EXPECT_EQ(unit->RecallMemory(3), net::kRigOk);
    // RecallMemory takes the board's number, so 3 stays 3, unlike the index SelectMemory takes.
    EXPECT_EQ(unit->SelectedMemory(), 3);
    EXPECT_TRUE(reporter.reports.isEmpty()) << reporter.reports.join(u'|').toStdString();

    EXPECT_FALSE(unit->Busy());
    // Nothing runs in the unit now, so Busy can only turn true through the reporter.
    reporter.busy = true;
    EXPECT_TRUE(unit->Busy());
}

} // namespace
