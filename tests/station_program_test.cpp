#include "support/ProgramRun.h"

#include "app/RemoteStation.h"
#include "sim/Simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

// velmo-station: no window, no display server, the board reached through the network
// control.
namespace {

using namespace std::chrono_literals;

QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

class StationProgram : public ::testing::Test {
protected:
    void StartStation(const QString& devicePath) {
        // Automatic connection off: the station connects at start all the same.
        program.WriteSettings(devicePath, false);
        program.Start({QStringLiteral("--listen"), QString::number(port)}, WithoutDisplay());
        ASSERT_TRUE(program.WaitUntilServing(port)) << program.StandardError().toStdString();
    }
    // Waits until "f" gets a frequency rather than an error.
    bool ServesTheUnit(int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                const QByteArray answer = AskRaw(port, "f", 1, 2000);
                return !answer.isEmpty() && !answer.startsWith("RPRT");
            },
            timeoutMs);
    }
    int Count(const QString& text) { return program.StandardError().count(text); }

    QTemporaryDir links;
    QString link = links.filePath(QStringLiteral("board"));
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    quint16 port = FreeLoopbackPort();
};

// Qt's libraries of the screen are never loaded: the station runs where there is none.
QStringList QtLibrariesOf(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList libraries;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("libQt6");
        if (at >= 0) {
            const QString name = QString::fromLatin1(line.mid(at).split('.').front());
            if (!libraries.contains(name))
                libraries << name;
        }
    }
    libraries.sort();
    return libraries;
}

TEST_F(StationProgram, ServesRigctlWithoutADisplayServer) {
    sim::Simulator sim;
    StartStation(QString::fromStdString(sim.DevicePath()));
    const RigctlResult tuned =
        RunRigctl(port, {QStringLiteral("F"), QStringLiteral("145512500"), QStringLiteral("f")});
    EXPECT_EQ(tuned.out, QStringLiteral("145512500\n")) << tuned.err.toStdString();
    EXPECT_EQ(sim.ReceivedLines(), (std::vector<std::string>{"I", "I", "L", "F145.5125"}));
    EXPECT_EQ(Count(QStringLiteral("Velmogerät verbunden")), 1)
        << program.StandardError().toStdString();
    // Nothing of the page, which is off.
    EXPECT_EQ(QtLibrariesOf(program.Process().processId()),
              (QStringList{"libQt6Core", "libQt6Network", "libQt6SerialPort"}));
    // Ended by the system: the port is closed and the program says it went well.
    EXPECT_EQ(program.Terminate(), 0);
}

// A client's scan on the station: its steps reach the board, and the log says when it starts
// and ends, not at every step.
TEST_F(StationProgram, ScansForAClientAndLogsTheScan) {
    sim::Simulator sim;
    StartStation(QString::fromStdString(sim.DevicePath()));
    sim.ClearReceived();
    EXPECT_EQ(AskRaw(port, "g MEM 0"), QByteArray("RPRT 0\n"));
    ASSERT_TRUE(sim.WaitForReceived(1, std::chrono::seconds(5)));
    EXPECT_EQ(sim.ReceivedLines(), (std::vector<std::string>{"F144.0125"}));
    EXPECT_EQ(AskRaw(port, "f"), QByteArray("144012500\n"));
    EXPECT_EQ(AskRaw(port, "g STOP 0"), QByteArray("RPRT 0\n"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Count(QStringLiteral("Suchlauf beendet")) == 1; }, 5000))
        << program.StandardError().toStdString();
    EXPECT_EQ(Count(QStringLiteral("Suchlauf: beginnt")), 1);
    EXPECT_EQ(program.Terminate(), 0);
}

// Those who start the window program headless get the station.
TEST(StationHandOver, TheWindowProgramHeadlessRunsTheStation) {
    sim::Simulator sim;
    ProgramRun program;
    program.AddProgram(QStringLiteral(VELMO_STATION_PATH));
    const quint16 port = FreeLoopbackPort();
    program.WriteSettings(QString::fromStdString(sim.DevicePath()), false);
    program.Start({QStringLiteral("--headless"), QStringLiteral("--listen"), QString::number(port)},
                  WithoutDisplay());
    ASSERT_TRUE(program.WaitUntilServing(port)) << program.StandardError().toStdString();
    EXPECT_EQ(AskRaw(port, "f"), QByteArray("145500000\n"));
    EXPECT_FALSE(QtLibrariesOf(program.Process().processId()).contains("libQt6Widgets"));
    EXPECT_EQ(program.Terminate(), 0);
}

TEST_F(StationProgram, ReconnectsWhenTheBoardComesBackOnTheSameLink) {
    sim::Simulator sim(sim::Options{.linkPath = link.toStdString()});
    StartStation(link);
    ASSERT_TRUE(ServesTheUnit(5000));

    sim.SetFault(sim::Fault::Hangup);
    RunRigctl(port, {QStringLiteral("F"), QStringLiteral("145000000")});
    // Meanwhile the unit's commands fail with their code, and the client stays connected.
    EXPECT_EQ(AskRaw(port, "F 145000000"), QByteArray("RPRT -20\n"));
    EXPECT_EQ(Count(QStringLiteral("verloren")), 1) << program.StandardError().toStdString();

    sim.SetFault(sim::Fault::None);
    sim.Restart();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Count(QStringLiteral("wieder verbunden")) == 1; }, 15000))
        << program.StandardError().toStdString();
    QElapsedTimer sinceBack;
    sinceBack.start();
    EXPECT_TRUE(ServesTheUnit(5000)) << program.StandardError().toStdString();

    // Back, it stops trying: past the next retry the board has heard nothing more (no second
    // identification, its line not reopened), and "verbunden an" stays at once at start and
    // once on return.
    const std::size_t heard = sim.ReceivedLines().size();
    QTest::qWait(static_cast<int>(RemoteStation::kRetryMs + 1500 - sinceBack.elapsed()));
    EXPECT_EQ(sim.ReceivedLines().size(), heard) << sim.ReceivedLines().back();
    EXPECT_EQ(Count(QStringLiteral("verbunden an")), 2) << program.StandardError().toStdString();
    EXPECT_EQ(Count(QStringLiteral("wieder verbunden")), 1);
    EXPECT_EQ(Count(QStringLiteral("verloren")), 1);
    EXPECT_EQ(program.Terminate(), 0);
}

// The board goes while no client sends anything: the station learns of it by itself, says
// so once in German, and finds the board again on its link.
TEST_F(StationProgram, NoticesALostLineWithoutACommand) {
    sim::Simulator sim(sim::Options{.linkPath = link.toStdString()});
    StartStation(link);
    ASSERT_TRUE(ServesTheUnit(5000));
    const std::size_t heard = sim.ReceivedLines().size();
    sim.HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("verloren")) == 1; }, 5000))
        << program.StandardError().toStdString();
    EXPECT_EQ(sim.ReceivedLines().size(), heard);
    EXPECT_EQ(Count(QStringLiteral("Die Verbindung zum Gerät an %1 ist abgebrochen.").arg(link)), 1)
        << program.StandardError().toStdString();
    EXPECT_EQ(AskRaw(port, "F 145000000"), QByteArray("RPRT -20\n"));

    sim.Restart();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Count(QStringLiteral("wieder verbunden")) == 1; }, 15000))
        << program.StandardError().toStdString();
    EXPECT_TRUE(ServesTheUnit(5000));
    EXPECT_EQ(Count(QStringLiteral("verloren")), 1);
    EXPECT_EQ(program.Terminate(), 0);
}

TEST_F(StationProgram, WaitsForABoardAbsentAtStart) {
    StartStation(link);
    EXPECT_EQ(AskRaw(port, "F 145000000"), QByteArray("RPRT -20\n"));
    EXPECT_EQ(Count(QStringLiteral("nicht erreichbar")), 1);

    sim::Simulator sim(sim::Options{.linkPath = link.toStdString()});
    EXPECT_TRUE(ServesTheUnit(15000)) << program.StandardError().toStdString();
    // Reported once when missing, however many tries it took, and once when back.
    EXPECT_EQ(Count(QStringLiteral("nicht erreichbar")), 1);
    EXPECT_EQ(Count(QStringLiteral("wieder verbunden")), 1);
}

// A board that answers but is no Velmo board is tried again every 5 seconds: neither
// hammered nor given up. A timer never fires early, so the bounds hold on a loaded machine.
TEST_F(StationProgram, RetriesEveryFiveSeconds) {
    sim::Simulator sim(sim::Options{.fault = sim::Fault::Error});
    StartStation(QString::fromStdString(sim.DevicePath()));
    // One "I" per attempt, answered with "ERROR".
    ASSERT_TRUE(sim.WaitForReceived(2, 20s)) << program.StandardError().toStdString();
    EXPECT_FALSE(sim.WaitForReceived(3, 4500ms)) << "tried again within 4.5 s";
    EXPECT_TRUE(sim.WaitForReceived(3, 15s)) << "did not try again";
    EXPECT_EQ(sim.ReceivedLines(), (std::vector<std::string>{"I", "I", "I"}));
    EXPECT_EQ(Count(QStringLiteral("Kein Velmogerät gefunden!")), 1);
}

TEST_F(StationProgram, SighupRereadsTheSettingsAndConnectsToTheNewPort) {
    sim::Simulator first;
    sim::Simulator second(sim::Options{.frequency = "144.8000"});
    StartStation(QString::fromStdString(first.DevicePath()));
    EXPECT_EQ(AskRaw(port, "f"), QByteArray("145500000\n"));

    program.WriteSettings(QString::fromStdString(second.DevicePath()), false);
    ::kill(static_cast<pid_t>(program.Process().processId()), SIGHUP);
    ASSERT_TRUE(second.WaitForReceived(3, 10s)) << program.StandardError().toStdString();
    EXPECT_EQ(AskRaw(port, "f"), QByteArray("144800000\n"));
    EXPECT_EQ(program.Terminate(), 0);
}

// gpredict's Doppler loop on a 2 m downlink off the raster: every second "f", "F", "f" on
// one connection, written as it writes them, each command in one write. The unit lands on
// the nearest channel once; the board hears of it once. Ten rounds at a tenth of gpredict's
// pace, since the answer does not depend on the time between them.
TEST_F(StationProgram, AClientThatAsksForTheSameFrequencyAgainTunesTheBoardOnce) {
    sim::Simulator sim;
    StartStation(QString::fromStdString(sim.DevicePath()));
    ASSERT_TRUE(ServesTheUnit(10000));
    sim.ClearReceived();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    const auto ask = [&client](const QByteArray& line) {
        client.write(line + '\n');
        client.flush();
        QByteArray answer;
        const bool whole = QTest::qWaitFor(
            [&] {
                answer += client.readAll();
                return answer.endsWith('\n');
            },
            5000);
        return whole ? answer : QByteArray("(no answer) ") + answer;
    };
    EXPECT_EQ(ask("F  145890000"), QByteArray("RPRT 0\n"));
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(ask("f"), QByteArray("145887500\n"));
        EXPECT_EQ(ask("F  145890000"), QByteArray("RPRT 0\n"));
        EXPECT_EQ(ask("f"), QByteArray("145887500\n"));
        QTest::qWait(100);
    }
    EXPECT_EQ(sim.ReceivedLines(), std::vector<std::string>{"F145.8875"});
    EXPECT_EQ(program.Terminate(), 0);
}

TEST_F(StationProgram, WithoutTheNetworkControlItSaysSoAndEnds) {
    program.WriteSettings(link, false);
    program.Start({}, WithoutDisplay());
    ASSERT_TRUE(program.Process().waitForFinished(10000));
    EXPECT_EQ(program.Process().exitCode(), 2);
    EXPECT_TRUE(program.StandardError().contains(QStringLiteral("--listen")));
}

// The page alone is enough to serve; its log names where it is, and off loopback where the
// token is kept, never the token itself (standard error here is no terminal, as in a journal).
TEST_F(StationProgram, ServesThePageAloneAndKeepsItsTokenOutOfTheLog) {
    sim::Simulator sim;
    program.WriteSettings(QString::fromStdString(sim.DevicePath()), false);
    const quint16 web = FreeListenPort();
    program.Start({QStringLiteral("--web"), QStringLiteral("0.0.0.0:%1").arg(web)},
                  WithoutDisplay());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Count(QStringLiteral("Velmogerät verbunden")) == 1; }, 10000))
        << program.StandardError().toStdString();
    const QString log = program.StandardError();
    // Addresses a phone can open, never the one that stands for all.
    EXPECT_TRUE(log.contains(QStringLiteral("Webseite auf http://")) &&
                log.contains(QStringLiteral(":%1/ (mit Zugangsschlüssel)").arg(web)))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("0.0.0.0"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Netzwerksteuerung aus")));
    EXPECT_TRUE(log.contains(QStringLiteral("WebToken in Abschnitt [Netzwerk] von ")));
    QFile settings(QDir(program.Folder()).filePath(QStringLiteral("setvelmo.cfg")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(settings.readAll());
    const QString token =
        stored.mid(stored.indexOf(QStringLiteral("WebToken=")) + 9).section(u'\n', 0, 0).trimmed();
    ASSERT_EQ(token.size(), 52) << stored.toStdString();
    EXPECT_FALSE(log.contains(token));
    // The page came with its module.
    const QStringList libraries = QtLibrariesOf(program.Process().processId());
    EXPECT_TRUE(libraries.contains("libQt6HttpServer") && libraries.contains("libQt6WebSockets"))
        << libraries.join(' ').toStdString();
    EXPECT_EQ(program.Terminate(), 0);
}

// A station whose page module is missing says so when asked for the page, and ends.
TEST_F(StationProgram, WithoutThePagesModuleThePageSaysWhyAndEnds) {
    if (!QFileInfo::exists(QFileInfo(QStringLiteral(VELMO_STATION_PATH))
                               .dir()
                               .filePath(QStringLiteral("velmo-page.so"))))
        GTEST_SKIP() << "this build links the page into the station";
    program.WriteSettings(link, false);
    QFile::remove(QDir(program.Folder()).filePath(QStringLiteral("velmo-page.so")));
    program.Start({QStringLiteral("--listen"), QString::number(port), QStringLiteral("--web"),
                   QString::number(FreeLoopbackPort())},
                  WithoutDisplay());
    ASSERT_TRUE(program.Process().waitForFinished(10000));
    EXPECT_EQ(program.Process().exitCode(), 1);
    const QString log = program.StandardError();
    EXPECT_TRUE(log.contains(QStringLiteral("Die Webseite kann nicht geladen werden: "
                                            "\"velmo-page.so\" fehlt")))
        << log.toStdString();
}

TEST(StationHandOver, HelpAndVersionNeedNoDisplayServer) {
    for (const char* program : {VELMO_TERMINAL_PATH, VELMO_STATION_PATH}) {
        for (const char* option : {"--help", "--version"}) {
            QProcess run;
            run.setProcessEnvironment(WithoutDisplay());
            run.start(QLatin1String(program), {QLatin1String(option)});
            ASSERT_TRUE(run.waitForFinished(10000)) << option;
            EXPECT_EQ(run.exitCode(), 0) << program << option;
            EXPECT_TRUE(run.readAllStandardOutput().contains(
                QFileInfo(QLatin1String(program)).fileName().toLatin1()))
                << program << option;
        }
    }
}

} // namespace

namespace {

// A user reads --help in German, from all three programs.
TEST(ProgramHelp, IsGerman) {
    for (const char* program : {VELMO_TERMINAL_PATH, VELMO_STATION_PATH, VELMO_SIM_PATH}) {
        QProcess run;
        run.setProcessEnvironment(WithoutDisplay());
        run.start(QLatin1String(program), {QStringLiteral("--help")});
        ASSERT_TRUE(run.waitForFinished(10000)) << program;
        EXPECT_EQ(run.exitCode(), 0) << program;
        const QString help = QString::fromUtf8(run.readAllStandardOutput());
        const QString name = QFileInfo(QLatin1String(program)).fileName();
        EXPECT_TRUE(help.startsWith(QStringLiteral("Aufruf: ") + name)) << help.toStdString();
        EXPECT_TRUE(help.contains(QStringLiteral("zeigt diesen Text"))) << help.toStdString();
        for (const char* english : {"Usage", "show this text", "the ", " and "})
            EXPECT_FALSE(help.contains(QLatin1String(english))) << program << ": " << english;

        QProcess wrong;
        wrong.setProcessEnvironment(WithoutDisplay());
        wrong.start(QLatin1String(program), {QStringLiteral("--gibt-es-nicht")});
        ASSERT_TRUE(wrong.waitForFinished(10000)) << program;
        EXPECT_EQ(wrong.exitCode(), 2) << program;
        EXPECT_TRUE(wrong.readAllStandardError().contains("Mehr mit '")) << program;
    }
}

} // namespace
