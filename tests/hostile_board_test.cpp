// A board that does not behave: it never stops answering, floods a list, sends what nobody
// asked for, or is reconnected in a storm of reloads. And the code and settings that a
// program in a folder others can write must refuse.
#include "core/RadioUnit.h"
#include "device/SendeBefehl.h"
#include "platform/FileTrust.h"
#include "platform/StopRequests.h"
#include "platform/TComPort.h"
#include "settings/SettingsFolder.h"
#include "sim/Simulator.h"
#include "support/ProgramRun.h"
#include "support/RecordingView.h"
#include "support/UnitFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A silent board is given up on quickly here; the bounds of an endless reply are the
// program's own unless a test says otherwise.
constexpr int kShortPolls = 150;

class HostileBoard : public ::testing::Test {
protected:
    void SetUp() override {
        port.SetPort(QString::fromStdString(sim.DevicePath()));
        port.Open();
    }
    bool Send(const QString& command, const QString& selector = QString(),
              ExchangeBounds bounds = kShortPolls) {
        return SendeBefehl(port, view, command, selector, capture, bounds, &outcome);
    }

    sim::Simulator sim;
    TComPort port;
    RecordingView view;
    QString capture;
    TransactionOutcome outcome = TransactionOutcome::Ok;
};

std::string Lines(int count, int length) {
    std::string reply;
    for (int i = 0; i < count; ++i)
        reply += std::string(static_cast<std::size_t>(length), 'x') + "\r\n";
    return reply;
}

struct BoundCase {
    const char* name;
    std::string reply;
    bool result;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyBounds : public HostileBoard, public ::testing::WithParamInterface<BoundCase> {};

// Near misses on both bounds: the closing line counts as a line, CR and LF as bytes.
TEST_P(ReplyBounds, AReplyBeyondEitherBoundIsATransmissionError) {
    const BoundCase& c = GetParam();
    sim.QueueReply(c.reply);
    EXPECT_EQ(Send(QStringLiteral("L")), c.result);
    if (c.result)
        return;
    EXPECT_EQ(outcome, TransactionOutcome::Endless);
    EXPECT_EQ(view.panel1, QStringLiteral("ERR"));
    EXPECT_FALSE(view.lamps[1]);
    EXPECT_FALSE(view.lamps[2]);
    EXPECT_TRUE(view.messages.isEmpty());
    EXPECT_TRUE(capture.isEmpty());
}

// 65 lines of 252 bytes and "OK" CR LF are 16384 bytes.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ReplyBounds,
    ::testing::Values(BoundCase{"LinesAtTheBound", Lines(kReplyLineBound - 1, 3) + "OK\r\n", true},
                      BoundCase{"OneLineOver", Lines(kReplyLineBound, 3) + "OK\r\n", false},
                      BoundCase{"BytesAtTheBound", Lines(65, 250) + "OK\r\n", true},
                      BoundCase{"OneByteOver", "x" + Lines(65, 250) + "OK\r\n", false},
                      // Carriage returns alone never end a line nor make it long.
                      BoundCase{"EndlessCarriageReturns", std::string(20000, '\r') + "OK\r\n",
                                false}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

struct EndlessCase {
    const char* name;
    sim::Fault fault;
    const char* command;
    const char* selector;
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
    *os << c.name;
}

class EndlessReplies : public HostileBoard, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessReplies, EndAsATransmissionErrorAndTheNextExchangeIsClean) {
    const EndlessCase& c = GetParam();
    sim.SetFault(c.fault);
    EXPECT_FALSE(Send(QLatin1String(c.command), QLatin1String(c.selector)));
    EXPECT_EQ(outcome, TransactionOutcome::Endless);
    EXPECT_EQ(view.panel1, QStringLiteral("ERR"));
    sim.SetFault(sim::Fault::None);
    EXPECT_TRUE(Send(QStringLiteral("I"), QStringLiteral("V")));
    EXPECT_EQ(capture, QStringLiteral("Velmo-Sim 1.0"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndlessReplies,
    ::testing::Values(EndlessCase{"Babble", sim::Fault::Babble, "I", "V"},
                      EndlessCase{"BabbleForATune", sim::Fault::Babble, "F144.0125", ""},
                      EndlessCase{"ListFlood", sim::Fault::ListFlood, "L", ""}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) { return std::string(info.param.name); });

// On a slow line a babbling device reaches neither count in time: the time bound ends it,
// also when its characters come one by one, each within the wait for a character.
TEST_F(HostileBoard, TheTimeBoundEndsABabbleOnASlowLine) {
    ExchangeBounds bounds(kShortPolls);
    bounds.replyMs = 300;
    sim.SetBaud(9600);
    sim.SetFault(sim::Fault::Babble);
    EXPECT_FALSE(Send(QStringLiteral("I"), QStringLiteral("ALLES"), bounds));
    EXPECT_EQ(outcome, TransactionOutcome::Endless);
    sim.SetFault(sim::Fault::None);
    sim.SetBaud(0);

    // Each character well within the wait for one, however loaded the machine.
    bounds.pollsPerCharacter = 3000;
    std::vector<sim::ReplyPart> drip;
    for (int i = 0; i < 10; ++i)
        drip.push_back({100ms, "x"});
    sim.QueueReply(drip);
    EXPECT_FALSE(Send(QStringLiteral("L"), QString(), bounds));
    EXPECT_EQ(outcome, TransactionOutcome::Endless);
}

TEST(ReplyTime, GrowsOnSlowLinesFromTheRateOfThePort) {
    TComPort port;
    port.SetBaudRate(TBaudRate::br9600);
    EXPECT_EQ(ReplyTimeBoundMs(port), kReplyTimeBaseMs + 4266);
    port.SetBaudRate(TBaudRate::br300);
    EXPECT_EQ(ReplyTimeBoundMs(port), kReplyTimeBaseMs + 136533);
    port.SetBaudRate(TBaudRate::brCustom);
    port.SetCustomBaudRate(0);
    EXPECT_EQ(ReplyTimeBoundMs(port), kReplyTimeBaseMs + 4266);
}

// Bytes between exchanges are read while the event loop runs, and dropped: they never pile
// up in the port, nor reach the next exchange.
class UnaskedInput : public UnitFixture {};

TEST_F(UnaskedInput, IsDroppedBetweenExchangesAndTheUnitStillWorks) {
    WritePortSettings();
    CreateUnit();
    ConnectToBoard();
    sim.SetFault(sim::Fault::Unsolicited);
    QTest::qWait(300);
    sim.SetFault(sim::Fault::None);
    QTest::qWait(50);
    // What waits now is little: the stream (300 kB) was read and dropped as it came.
    EXPECT_LE(unit->Port().InputCount(), 64 * 1024);
    unit->LeseFrequenz();
    EXPECT_TRUE(unit->DisplayConfirmed());
    EXPECT_TRUE(reporter.reports.isEmpty()) << reporter.reports.join(u'|').toStdString();
}

// A listflood leaves the connection standing: "I" answers, the list is given up on.
TEST_F(UnaskedInput, AFloodedListFailsAndTheConnectionStands) {
    WritePortSettings();
    CreateUnit();
    sim.SetFault(sim::Fault::ListFlood);
    unit->Connect();
    EXPECT_TRUE(unit->Connected());
    EXPECT_EQ(unit->ResultText(), QStringLiteral("ERR"));
    sim.SetFault(sim::Fault::None);
    QString text;
    EXPECT_EQ(unit->DeviceInformation(text), net::kRigOk);
    EXPECT_TRUE(text.contains(QStringLiteral("M10:")));
}

// Connect opens the port afresh even when it is open: an adapter pulled and put back has a
// new device behind the same name, and the old descriptor leads nowhere.
class ConnectAnew : public UnitFixture {};

TEST_F(ConnectAnew, ClosesAnOpenPortBeforeItOpensIt) {
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("board"));
    sim::Simulator board(sim::Options{.linkPath = link.toStdString()});
    WriteFile(QStringLiteral("comsetup.ini"), QStringLiteral("[ComPort]\nPort=%1\n").arg(link).toUtf8());
    CreateUnit();
    unit->Connect();
    ASSERT_TRUE(unit->Connected());
    board.Restart();
    try {
        unit->Connect();
    } catch (const std::exception& e) {
        FAIL() << "the stale descriptor was used: " << e.what();
    }
    EXPECT_TRUE(unit->Connected());
    EXPECT_EQ(unit->Identification(), QStringLiteral("Velmo-Sim 1.0"));
    EXPECT_EQ(board.ReceivedLines(), (std::vector<std::string>{"I", "I", "L", "I", "I", "L"}));
}

// Signals that arrive while the program is busy are acted on once.
TEST(StopRequestsMerge, ManySighupsWhileBusyAreOneReload) {
    StopRequests requests(true);
    int reloads = 0;
    int stops = 0;
    QObject::connect(&requests, &StopRequests::Reload, &requests, [&] { ++reloads; });
    QObject::connect(&requests, &StopRequests::Stop, &requests, [&] { ++stops; });
    for (int i = 0; i < 300; ++i)
        ::raise(SIGHUP);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reloads > 0; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(StopRequests::Requested());
}

// velmo-station against a hostile board.
QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

void WriteStationSettings(ProgramRun& program, const std::string& device, int baud = 9600) {
    program.WriteFile(QStringLiteral("comsetup.ini"),
                      QStringLiteral("[ComPort]\nPort=%1\nBaudRate=%2\n")
                          .arg(QString::fromStdString(device))
                          .arg(baud)
                          .toUtf8());
    program.WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nAutoConnect=0\n");
}

// At 300 baud a babble may go on for more than two minutes before the time bound; the
// station ends on SIGTERM or Ctrl+C all the same, in the middle of the exchange.
TEST(StationHostileBoard, EndsOnSigtermOrCtrlCInTheMiddleOfAnExchange) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        sim::Simulator sim(sim::Options{.baud = 300, .fault = sim::Fault::Babble});
        ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
        WriteStationSettings(program, sim.DevicePath(), 300);
        program.Start({QStringLiteral("--listen"), QString::number(FreeLoopbackPort())},
                      WithoutDisplay());
        ASSERT_TRUE(sim.WaitForReceived(1, 10s)) << program.StandardError().toStdString();
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(program.Process().processId()), signal);
        // Far sooner than the babble's bound: the end does not wait for the exchange.
        ASSERT_TRUE(program.Process().waitForFinished(10000))
            << program.StandardError().toStdString();
        EXPECT_EQ(program.Process().exitCode(), 0);
        const QString log = program.StandardError();
        EXPECT_FALSE(log.contains(QStringLiteral("Kein Velmogerät"))) << log.toStdString();
    }
}

// A babbling board costs the station one bounded exchange per attempt; rigctld answers
// in between.
TEST(StationHostileBoard, ABabblingBoardLeavesRigctldAnswering) {
    sim::Simulator sim(sim::Options{.fault = sim::Fault::Babble});
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    WriteStationSettings(program, sim.DevicePath());
    const quint16 port = FreeLoopbackPort();
    program.Start({QStringLiteral("--listen"), QString::number(port)}, WithoutDisplay());
    ASSERT_TRUE(program.WaitUntilServing(port)) << program.StandardError().toStdString();
    EXPECT_TRUE(AskRaw(port, "f").startsWith("RPRT -"));
    EXPECT_EQ(program.StandardError().count(QStringLiteral("Kein Velmogerät gefunden!")), 1);
    EXPECT_EQ(program.Terminate(), 0);
}

// What the board sends unasked is dropped and said once a minute at most.
TEST(StationHostileBoard, UnaskedBytesAreSaidOnceAndTheUnitAnswers) {
    sim::Simulator sim;
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    WriteStationSettings(program, sim.DevicePath());
    const quint16 port = FreeLoopbackPort();
    program.Start({QStringLiteral("--listen"), QString::number(port)}, WithoutDisplay());
    ASSERT_TRUE(program.WaitUntilServing(port)) << program.StandardError().toStdString();
    sim.SetFault(sim::Fault::Unsolicited);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return program.StandardError().contains(QStringLiteral("sendet ungefragt")); },
        10000));
    QTest::qWait(1500);
    EXPECT_EQ(program.StandardError().count(QStringLiteral("sendet ungefragt")), 1);
    sim.SetFault(sim::Fault::None);
    EXPECT_EQ(AskRaw(port, "f"), QByteArray("145500000\n"));
    EXPECT_EQ(program.Terminate(), 0);
}

// A storm of SIGHUPs with the settings unchanged: the board is not reconnected, and the
// station answers throughout.
TEST(StationHostileBoard, ASighupStormDoesNotReconnect) {
    sim::Simulator sim;
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    WriteStationSettings(program, sim.DevicePath());
    const quint16 port = FreeLoopbackPort();
    program.Start({QStringLiteral("--listen"), QString::number(port)}, WithoutDisplay());
    ASSERT_TRUE(program.WaitUntilServing(port)) << program.StandardError().toStdString();
    const std::size_t heard = sim.ReceivedLines().size();
    const pid_t pid = static_cast<pid_t>(program.Process().processId());
    for (int i = 0; i < 300; ++i)
        ::kill(pid, SIGHUP);
    EXPECT_EQ(AskRaw(port, "f"), QByteArray("145500000\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return program.StandardError().contains(QStringLiteral("neu gelesen")); }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(sim.ReceivedLines().size(), heard);
    EXPECT_EQ(program.StandardError().count(QStringLiteral("verbunden an")), 1);
    EXPECT_EQ(program.Terminate(), 0);
}

// Code and settings that others could have written.
class Trust : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        file = folder + QStringLiteral("/velmo-page.so");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ::chmod(QFile::encodeName(file).constData(), 0644);
    }
    static void Mode(const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    static bool AsRoot() { return ::geteuid() == 0; }

    QTemporaryDir dir;
    QString folder;
    QString file;
};

TEST_F(Trust, OwnFilesInAFolderOnlyTheOwnerWritesAreTrusted) {
    EXPECT_EQ(DistrustOfFile(file), QString());
    Mode(file, 0755);
    EXPECT_EQ(DistrustOfFile(file), QString());
}

struct ModeCase {
    const char* name;
    bool ofFolder;
    mode_t mode;
    const char* says;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class TrustModes : public Trust, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TrustModes, AreRefusedWithTheReason) {
    const ModeCase& c = GetParam();
    Mode(c.ofFolder ? folder : file, c.mode);
    const QString why = DistrustOfFile(file);
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << why.toStdString();
    EXPECT_TRUE(why.contains(c.ofFolder ? QStringLiteral("der Ordner ") + folder
                                        : QStringLiteral("die Datei ") + file))
        << why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TrustModes,
    ::testing::Values(ModeCase{"StickyFolderForAll", true, 01777, "für andere Benutzer beschreibbar (Rechte 1777)"},
                      ModeCase{"FolderForAll", true, 0757, "für andere Benutzer"},
                      ModeCase{"FileForAll", false, 0646, "für andere Benutzer"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(Trust, AnotherUsersFileOrFolderIsRefused) {
    if (!AsRoot())
        GTEST_SKIP() << "only root can hand a file to another user";
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    EXPECT_TRUE(DistrustOfFile(file).contains(QStringLiteral("gehört weder root noch")));
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 0, 0), 0);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 0), 0);
    EXPECT_TRUE(DistrustOfFile(file).contains(QStringLiteral("der Ordner")));
}

// A group writes for others unless the owner is its only member (Debian's private groups).
TEST_F(Trust, AGroupWithOtherMembersCountsAsOthers) {
    if (!AsRoot())
        GTEST_SKIP() << "only root can give a file to another group";
    Mode(file, 0664);
    // nogroup is the primary group of nobody, who is not the owner.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 0, 65534), 0);
    EXPECT_TRUE(DistrustOfFile(file).contains(QStringLiteral("für die Gruppe")))
        << DistrustOfFile(file).toStdString();
    // root's own group has root alone.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 0, 0), 0);
    EXPECT_EQ(DistrustOfFile(file), QString());
}

TEST_F(Trust, ALinkIsAskedOfWhereItLeads) {
    const QString open = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    Mode(open, 01777);
    const QString planted = open + QStringLiteral("/velmo-page.so");
    QFile::rename(file, planted);
    ASSERT_TRUE(QFile::link(planted, file));
    EXPECT_TRUE(DistrustOfFile(file).contains(QStringLiteral("der Ordner ") + open))
        << DistrustOfFile(file).toStdString();
}

// Settings beside a program in a folder that others can write are not read: they could name
// another port, or open the page to the world.
TEST_F(Trust, SettingsInAnOpenProgramFolderAreNotRead) {
    QFile settings(folder + QStringLiteral("/setvelmo.cfg"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Netzwerk]\nWebPort=80\n");
    settings.close();
    const QString programFolder = folder + QLatin1Char('/');
    QString refused;
    EXPECT_EQ(SettingsFileToRead(programFolder, QStringLiteral("setvelmo.cfg"), &refused),
              programFolder + QStringLiteral("setvelmo.cfg"));
    EXPECT_TRUE(refused.isEmpty());
    Mode(folder, 01777);
    const QString read = SettingsFileToRead(programFolder, QStringLiteral("setvelmo.cfg"), &refused);
    EXPECT_NE(read, programFolder + QStringLiteral("setvelmo.cfg"));
    EXPECT_TRUE(refused.startsWith(programFolder + QStringLiteral("setvelmo.cfg wird nicht gelesen: ")))
        << refused.toStdString();
    EXPECT_NE(SettingsFolder(programFolder), programFolder);
}

// The station in a shared folder with the sticky bit, the module planted beside it.
TEST(StationModule, APlantedModuleIsRefusedWithTheReason) {
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    const QString module = QDir(program.Folder()).filePath(QStringLiteral("velmo-page.so"));
    if (!QFileInfo::exists(module))
        GTEST_SKIP() << "this build links the page into the station";
    ::chmod(QFile::encodeName(program.Folder()).constData(), 01777);
    program.Start({QStringLiteral("--web"), QString::number(FreeLoopbackPort())},
                  WithoutDisplay());
    ASSERT_TRUE(program.Process().waitForFinished(10000));
    EXPECT_EQ(program.Process().exitCode(), 1);
    const QString log = program.StandardError();
    EXPECT_TRUE(log.contains(QStringLiteral("%1 wird nicht geladen: der Ordner %2 ist für andere "
                                            "Benutzer beschreibbar (Rechte 1777)")
                                 .arg(module, program.Folder())))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Webseite auf")));
}

// Whoever can write the working folder must not run code in the station: a module there is
// never looked for.
TEST(StationModule, IsNeverLookedForInTheWorkingFolder) {
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    const QString beside = QDir(program.Folder()).filePath(QStringLiteral("velmo-page.so"));
    if (!QFileInfo::exists(beside))
        GTEST_SKIP() << "this build links the page into the station";
    QTemporaryDir working;
    ASSERT_TRUE(QFile::rename(beside, working.filePath(QStringLiteral("velmo-page.so"))));
    program.Process().setWorkingDirectory(working.path());
    program.Start({QStringLiteral("--web"), QString::number(FreeLoopbackPort())},
                  WithoutDisplay());
    ASSERT_TRUE(program.Process().waitForFinished(10000));
    EXPECT_EQ(program.Process().exitCode(), 1);
    const QString log = program.StandardError();
    EXPECT_TRUE(log.contains(QStringLiteral("\"velmo-page.so\" fehlt"))) << log.toStdString();
    EXPECT_FALSE(log.contains(working.path())) << log.toStdString();
}

} // namespace
