// The scan against the board simulator: what the board receives, and when; what holds it,
// what stops it, and the rigctld clients beside it.

#include "app/NetworkControl.h"
#include "app/PageFace.h"
#include "core/CarrierSense.h"
#include "core/Scan.h"
#include "platform/IniFile.h"
#include "settings/ScanSettings.h"
#include "support/IniFileFixture.h"
#include "support/ProgramRun.h"
#include "support/UnitFixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The receive audio's carrier detect, set by the test (from any thread).
class TestCarrier : public CarrierSense {
public:
    std::optional<bool> ChannelBusy() const override { return busy.load(); }
    std::atomic<bool> busy{false};
};

class ScanTest : public UnitFixture {
public:
    // ScanPause in seconds, Verweilzeit in ms; the simulator's factory memories, of which
    // memory 4 holds no frequency.
    void Start(int scanPause, int dwellMs, bool audio) {
        WritePortSettings();
        WriteFile(QStringLiteral("setvelmo.cfg"),
                  QStringLiteral("[Allgemein]\nScanPause=%1\n[Suchlauf]\nVerweilzeit=%2\n")
                      .arg(scanPause)
                      .arg(dwellMs)
                      .toUtf8());
        sim.WithBoard([](sim::Board& board) { board.SetMemory(4, "leer"); });
        CreateUnit();
        if (audio)
            unit->SetCarrierSense(&carrier);
        ConnectToBoard();
        // Each command with the time it reached the board.
        sim.SetReplyHook([this](const std::string& command) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            stamped.push_back({command, Clock::now()});
            return std::nullopt;
        });
    }
    void TearDown() override {
        sim.SetReplyHook({});
        if (unit)
            unit->SetCarrierSense(nullptr);
        UnitFixture::TearDown();
    }
    Scan& scan() { return unit->Scanner(); }
    // Spins the event loop until the board has received count commands.
    bool WaitForCommands(size_t count, int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return Received().size() >= count; }, timeoutMs);
    }
    std::vector<std::pair<std::string, Clock::time_point>> Stamped() {
        std::lock_guard lock(mutex);
        return stamped;
    }
    // What the board received while the event loop ran for ms: nothing, from a stopped scan.
    Lines ReceivedDuring(int ms) {
        sim.ClearReceived();
        QTest::qWait(ms);
        return Received();
    }

    TestCarrier carrier;
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> stamped;
};

// Memory 4 holds no frequency and 7 is skipped: the others in their order, round again, each
// after its dwell, at the raster each lies on (145.6600 on the 20 kHz raster only, as a recall
// finds it). With the audio on the dwell is the setting's; without, the scan pause.
void CheckMemoryScan(ScanTest& test, Scan& scan, int dwellMs) {
    ASSERT_EQ(scan.StartMemory(), QString());
    EXPECT_EQ(scan.ScanKind(), Scan::Kind::Memory);
    ASSERT_TRUE(test.WaitForCommands(9));
    scan.Stop();
    const auto sent = test.Stamped();
    const Lines expected{"F144.0125", "F144.0200", "F144.5000", "F145.0000", "F145.2125",
                         "F145.6600", "F145.7875", "F146.0000", "F144.0125"};
    ASSERT_GE(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i].first, expected[i]) << i;
        if (i > 0) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                sent[i].second - sent[i - 1].second);
            EXPECT_GE(gap.count(), dwellMs - 20) << "before " << expected[i];
        }
    }
    EXPECT_TRUE(test.ReceivedDuring(400).empty());
    EXPECT_FALSE(scan.Active());
}

TEST_F(ScanTest, MemoryScanWithAudioDwellsTheSettingsTimeOnEachHeldMemory) {
    Start(30, 150, true);
    unit->SetMemorySkipped(7, true);
    CheckMemoryScan(*this, scan(), 150);
}

TEST_F(ScanTest, MemoryScanWithoutAudioStaysThePauseOnEachHeldMemory) {
    Start(1, 150, false);
    unit->SetMemorySkipped(7, true);
    CheckMemoryScan(*this, scan(), 1000);
}

// From and to at the current raster, in either order, round again; a range inside one
// channel's width scans the channel nearest to it.
TEST_F(ScanTest, BandScanStepsThroughTheRangeAtTheRaster) {
    struct Case {
        int rasterItem;
        qint64 from, to;
        Lines expected;
    };
    const Case cases[] = {
        {0,
         145000000,
         145050000,
         {"F145.0000", "F145.0125", "F145.0250", "F145.0375", "F145.0500", "F145.0000"}},
        {1,
         145060000,
         145000000,
         {"F145.0000", "F145.0200", "F145.0400", "F145.0600", "F145.0000"}},
        {0, 145003000, 145005000, {"F145.0000", "F145.0000"}},
        {0, 145994000, 146000000, {"F146.0000", "F146.0000"}},
    };
    Start(1, 60, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        unit->SetRasterItem(c.rasterItem);
        sim.ClearReceived();
        ASSERT_EQ(scan().StartBand(c.from, c.to), QString());
        ASSERT_TRUE(WaitForCommands(c.expected.size()));
        scan().Stop();
        Lines got = Received();
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(scan().StartBand(143990000, 145000000),
              QStringLiteral("Kein Suchlauf: die Frequenzen liegen nicht zwischen 144,000 und "
                             "146,000 MHz."));
}

// A carrier on the third channel holds the scan there; it goes on once the channel has been
// quiet for the pause. With no pause it stays.
TEST_F(ScanTest, ABusyChannelHoldsTheScanUntilQuietForThePause) {
    Start(1, 100, true);
    sim.SetReplyHook([this](const std::string& command) -> std::optional<std::string> {
        if (command == "F144.5000")
            carrier.busy = true;
        return std::nullopt;
    });
    ASSERT_EQ(scan().StartMemory(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan().ScanPhase() == Scan::Phase::Holding; }, 10000));
    EXPECT_EQ(scan().Channel(), 3);
    EXPECT_EQ(scan().Hz(), 144500000);
    EXPECT_EQ(scan().Text(), QStringLiteral("Suchlauf hält: Speicher 3, 144,5000 MHz"));
    EXPECT_EQ(Received(), (Lines{"F144.0125", "F144.0200", "F144.5000"}));
    // Held while busy, and for the pause after.
    EXPECT_TRUE(ReceivedDuring(1500).empty());
    carrier.busy = false;
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(WaitForCommands(1, 5000));
    EXPECT_GE(quiet.elapsed(), 950);
    EXPECT_EQ(Received().front(), "F145.0000");
    EXPECT_EQ(scan().ScanPhase(), Scan::Phase::Searching);
    scan().Stop();
}

TEST_F(ScanTest, NoPauseStaysOnTheBusyChannelAndWithoutAudioRefusesToScan) {
    Start(0, 100, true);
    sim.SetReplyHook([this](const std::string& command) -> std::optional<std::string> {
        carrier.busy = command == "F144.0200";
        return std::nullopt;
    });
    ASSERT_EQ(scan().StartMemory(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan().ScanPhase() == Scan::Phase::Holding; }, 10000));
    carrier.busy = false;
    EXPECT_TRUE(ReceivedDuring(1000).empty());
    EXPECT_EQ(scan().ScanPhase(), Scan::Phase::Holding);
    EXPECT_EQ(scan().Channel(), 2);

    // Without audio, a pause of 0 or less would never leave the first channel.
    unit->SetCarrierSense(nullptr);
    const QString refused = QStringLiteral(
        "Kein Suchlauf ohne Ton bei ScanPause 0 s: ohne Trägererkennung bliebe er auf dem ersten "
        "Kanal stehen. Eine ScanPause über 0 einstellen oder den Ton einrichten.");
    EXPECT_EQ(scan().StartMemory(), refused);
    EXPECT_EQ(scan().StartBand(144000000, 146000000), refused);
    EXPECT_FALSE(scan().Active());
    EXPECT_TRUE(ReceivedDuring(300).empty());
    net::RigctlProtocol rigctl(*unit);
    EXPECT_EQ(rigctl.Answer("g MEM 0").text, "RPRT -11\n");
}

// Whoever else tunes the unit stops the scan, and so does the line going away.
TEST_F(ScanTest, EveryOtherTuningStopsTheScan) {
    struct Case {
        const char* name;
        std::function<void(RadioUnit&, net::RigctlProtocol&, sim::Simulator&)> act;
    };
    const Case cases[] = {
        {"slider", [](RadioUnit& u, auto&, auto&) { u.SetChannel(u.Channel() + 1); }},
        {"raster", [](RadioUnit& u, auto&, auto&) { u.SetRasterItem(1 - u.RasterItem()); }},
        {"Setzen", [](RadioUnit& u, auto&, auto&) { u.FreqSetzen(); }},
        {"Auslesen",
         [](RadioUnit& u, auto&, auto&) {
             u.SelectMemory(4);
             u.Auslesen();
         }},
        {"Speichern",
         [](RadioUnit& u, auto&, auto&) {
             u.SelectMemory(4);
             u.Speichern();
         }},
        {"F", [](auto&, net::RigctlProtocol& p, auto&) { p.Answer("F 145300000"); }},
        {"F where it is",
         [](RadioUnit& u, net::RigctlProtocol& p, auto&) {
             p.Answer(QByteArray("F ") + QByteArray::number(*u.ConfirmedFrequency()));
         }},
        {"E", [](auto&, net::RigctlProtocol& p, auto&) { p.Answer("E 5"); }},
        {"G TO_VFO",
         [](RadioUnit& u, net::RigctlProtocol& p, auto&) {
             u.SelectMemory(1);
             p.Answer("G TO_VFO");
         }},
        {"G FROM_VFO",
         [](RadioUnit& u, net::RigctlProtocol& p, auto&) {
             u.SelectMemory(1);
             p.Answer("G FROM_VFO");
         }},
        {"g STOP", [](auto&, net::RigctlProtocol& p, auto&) { p.Answer("g STOP 0"); }},
        {"Disconnect", [](RadioUnit& u, auto&, auto&) { u.Disconnect(); }},
        {"line lost", [](auto&, auto&, sim::Simulator& s) { s.HangUp(); }},
    };
    Start(1, 80, true);
    net::RigctlProtocol rigctl(*unit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!unit->Connected())
            ConnectToBoard();
        sim.ClearReceived();
        ASSERT_EQ(scan().StartMemory(), QString());
        ASSERT_TRUE(WaitForCommands(2));
        c.act(*unit, rigctl, sim);
        // A line that went away is noticed at the next step or the line's watch.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !scan().Active(); }, 3000));
        // What the action itself sent has gone out; the scan sends nothing more.
        QTest::qWait(100);
        if (!sim.IsHungUp()) {
            const Lines after = ReceivedDuring(400);
            EXPECT_TRUE(after.empty()) << after.front();
        }
    }
}

// A rigctld client beside the scan: g MEM, g VFO and g STOP over a plain connection, and its
// commands wait for one step at most, however slow the board.
class ScanClients : public ScanTest {
protected:
    void StartServing(int scanPause = 1, int dwellMs = 50) {
        Start(scanPause, dwellMs, true);
        faces = std::make_unique<NetworkFaces>(*unit, *unit,
                                               [](QString&) { return PageMaker(nullptr); });
        QString error;
        ASSERT_TRUE(faces->rigctl.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        port = faces->rigctl.ServerPort();
    }
    void TearDown() override {
        faces.reset();
        ScanTest::TearDown();
    }
    std::unique_ptr<NetworkFaces> faces;
    quint16 port = 0;
};

TEST_F(ScanClients, GMemGVfoAndGStopStartAndStopTheScans) {
    StartServing();
    EXPECT_EQ(AskRaw(port, "g MEM 0"), "RPRT 0\n");
    ASSERT_TRUE(WaitForCommands(3));
    EXPECT_EQ(scan().ScanKind(), Scan::Kind::Memory);
    EXPECT_EQ(AskRaw(port, "g STOP 0"), "RPRT 0\n");
    EXPECT_FALSE(scan().Active());
    Lines got = Received();
    got.resize(3);
    EXPECT_EQ(got, (Lines{"F144.0125", "F144.0200", "F144.5000"}));

    sim.ClearReceived();
    EXPECT_EQ(AskRaw(port, "+g VFO 0", 2), "scan: VFO 0\nRPRT 0\n");
    ASSERT_TRUE(WaitForCommands(3));
    EXPECT_EQ(scan().ScanKind(), Scan::Kind::Band);
    got = Received();
    got.resize(3);
    EXPECT_EQ(got, (Lines{"F144.0000", "F144.0125", "F144.0250"}));
    EXPECT_EQ(AskRaw(port, "g STOP 0"), "RPRT 0\n");
    EXPECT_TRUE(ReceivedDuring(300).empty());

    // Hamlib's other scans, an unknown one, and arguments that are no channel.
    struct Case {
        const char* line;
        const char* answer;
    };
    for (const Case& c : {Case{"g PROG 0", "RPRT -11\n"}, Case{"g SLCT 1", "RPRT -11\n"},
                          Case{"g mem 0", "RPRT -1\n"}, Case{"g MEMO 0", "RPRT -1\n"},
                          Case{"g MEM", "RPRT -1\n"}, Case{"g MEM x", "RPRT -1\n"},
                          Case{"g MEM 0 0", "RPRT -1\n"}, Case{"g STOP -1", "RPRT 0\n"}})
        EXPECT_EQ(AskRaw(port, c.line), c.answer) << c.line;
    EXPECT_FALSE(scan().Active());
    EXPECT_TRUE(ReceivedDuring(200).empty());

    // With the port closed there is nothing to scan; stopping still works.
    unit->Disconnect();
    EXPECT_EQ(AskRaw(port, "g MEM 0"), "RPRT -20\n");
    EXPECT_EQ(AskRaw(port, "g STOP 0"), "RPRT 0\n");
}

// On a line at 600 baud each step takes some 230 ms: a client's f, sent at any moment, is
// answered after at most the one step under way.
TEST_F(ScanClients, AClientsCommandWaitsForOneStepAtMost) {
    StartServing(1, 50);
    unit->SetPollsPerCharacter(6000);
    sim.SetBaud(600);
    std::atomic<int> tunes{0};
    sim.SetReplyHook([&](const std::string& command) -> std::optional<std::string> {
        if (command.starts_with("F"))
            ++tunes;
        return std::nullopt;
    });
    ASSERT_EQ(scan().StartBand(144000000, 146000000), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunes.load() >= 2; }, 5000));
    for (int i = 0; i < 5; ++i) {
        const int before = tunes.load();
        EXPECT_EQ(AskRaw(port, "f").size(), 10);
        EXPECT_LE(tunes.load() - before, 1) << "round " << i;
        QTest::qWait(37 * i);
    }
    EXPECT_TRUE(scan().Active());
    scan().Stop();
}

// Starts Hamlib's rigctl, which qemu-user cannot run from here.
class ScanProgram : public ScanClients {};

TEST_F(ScanProgram, HamlibsOwnClientStopsAScan) {
    StartServing();
    ASSERT_EQ(scan().StartMemory(), QString());
    ASSERT_TRUE(WaitForCommands(2));
    const RigctlResult stopped =
        RunRigctl(port, {QStringLiteral("g"), QStringLiteral("STOP"), QStringLiteral("0")});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err.toStdString();
    EXPECT_FALSE(scan().Active());
    // Its client never learns a server's scans and refuses the others itself.
    const RigctlResult refused =
        RunRigctl(port, {QStringLiteral("g"), QStringLiteral("MEM"), QStringLiteral("0")});
    EXPECT_TRUE(refused.Says(QStringLiteral("Feature not available"))) << refused.out.toStdString();
    EXPECT_FALSE(scan().Active());
}

// The settings: Verweilzeit's bounds, Auslassen's list, and the list written back.
class ScanSettingsTest : public IniFileTest {};

TEST_F(ScanSettingsTest, SuchlaufReadsItsDwellAndSkipList) {
    struct Case {
        const char* section;
        int dwellMs;
        QString skipped;
        int problems;
    };
    const Case cases[] = {
        {"", 400, "", 0},
        {"Verweilzeit=50\nAuslassen=3,7\n", 50, "3,7", 0},
        {"Verweilzeit=10000\nAuslassen= 10 , 1,\n", 10000, "1,10", 0},
        {"Verweilzeit=49\n", 400, "", 1},
        {"Verweilzeit=10001\n", 400, "", 1},
        {"Verweilzeit=1e3\nAuslassen=0,11,x,5\n", 400, "5", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        writeBytes(path(), QByteArray("[Suchlauf]\n") + c.section);
        const ScanSettings settings = ScanSettings::Read(IniFile(path()));
        EXPECT_EQ(settings.dwellMs, c.dwellMs);
        EXPECT_EQ(settings.SkippedText(), c.skipped);
        EXPECT_EQ(settings.problems.size(), c.problems)
            << settings.problems.join(u'|').toStdString();
    }
}

TEST_F(ScanTest, TheSkipListIsWrittenIntoTheSettingsAndReadBack) {
    Start(30, 400, false);
    unit->SetMemorySkipped(7, true);
    unit->SetMemorySkipped(3, true);
    unit->SetMemorySkipped(7, true);
    unit->SetMemorySkipped(0, true);
    unit->SetMemorySkipped(11, true);
    const QByteArray file = ReadFile(QStringLiteral("setvelmo.cfg"));
    EXPECT_TRUE(file.contains("[Suchlauf]\r\nVerweilzeit=400\r\nAuslassen=3,7\r\n") ||
                file.contains("[Suchlauf]\nVerweilzeit=400\nAuslassen=3,7\n"))
        << file.toStdString();
    unit->LadeEinstellungen();
    EXPECT_TRUE(unit->MemorySkipped(3));
    EXPECT_TRUE(unit->MemorySkipped(7));
    EXPECT_FALSE(unit->MemorySkipped(1));
    unit->SetMemorySkipped(3, false);
    unit->LadeEinstellungen();
    EXPECT_FALSE(unit->MemorySkipped(3));
    EXPECT_TRUE(unit->MemorySkipped(7));
    // Every memory skipped or empty: nothing to scan.
    for (int memory = 1; memory <= 10; ++memory)
        unit->SetMemorySkipped(memory, true);
    EXPECT_EQ(scan().StartMemory(),
              QStringLiteral(
                  "Kein Suchlauf: kein Speicherkanal hält eine Frequenz, die abzusuchen wäre."));
}

} // namespace
