#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "support/ProgramRun.h"
#include "support/WindowFixture.h"

#include <QApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Hamlib's own client, rigctl -m 2, against the program: what the programs radio amateurs
// run will meet.
namespace {

using Lines = std::vector<std::string>;

class Rigctl : public ::testing::Test {
protected:
    void StartProgram(bool autoConnect = true) {
        program.WriteSettings(QString::fromStdString(sim.DevicePath()), autoConnect);
        program.Start({QStringLiteral("--listen"), QString::number(port)});
        ASSERT_TRUE(program.WaitUntilServing(port)) << program.StandardError().toStdString();
        if (autoConnect) {
            ASSERT_TRUE(sim.WaitForReceived(3, std::chrono::seconds(10)));
        }
        sim.ClearReceived();
    }
    RigctlResult Run(const QStringList& commands) { return RunRigctl(port, commands); }

    sim::Simulator sim;
    ProgramRun program;
    quint16 port = FreeLoopbackPort();
};

TEST_F(Rigctl, TunesTheUnitAndReadsItsFrequency) {
    StartProgram();
    const RigctlResult tuned =
        Run({QStringLiteral("F"), QStringLiteral("145512500"), QStringLiteral("f")});
    EXPECT_EQ(tuned.out, QStringLiteral("145512500\n")) << tuned.err.toStdString();
    EXPECT_EQ(sim.ReceivedLines(), Lines{"F145.5125"});
    // A fresh client asks the program, not its own cache.
    EXPECT_EQ(Run({QStringLiteral("f")}).out, QStringLiteral("145512500\n"));
    EXPECT_EQ(program.Terminate(), 0);
}

TEST_F(Rigctl, RecallsAndStoresMemoriesAsTheButtonsDo) {
    StartProgram();
    sim.WithBoard([](sim::Board& board) { board.SetMemory(3, "144.8000"); });
    Run({QStringLiteral("E"), QStringLiteral("3")});
    EXPECT_EQ(sim.ReceivedLines(), (Lines{"R3", "I"}));
    EXPECT_EQ(Run({QStringLiteral("f")}).out, QStringLiteral("144800000\n"));
    sim.ClearReceived();
    Run({QStringLiteral("G"), QStringLiteral("TO_VFO")});
    EXPECT_EQ(sim.ReceivedLines(), (Lines{"R3", "I"}));
    sim.ClearReceived();
    Run({QStringLiteral("G"), QStringLiteral("FROM_VFO")});
    EXPECT_EQ(sim.ReceivedLines(), (Lines{"F144.8000", "W3", "L", "I"}));
}

TEST_F(Rigctl, RefusesWhatTheUnitCannotDo) {
    StartProgram();
    EXPECT_TRUE(Run({QStringLiteral("F"), QStringLiteral("147000000")})
                    .Says(QStringLiteral("Invalid parameter")));
    EXPECT_TRUE(Run({QStringLiteral("M"), QStringLiteral("USB"), QStringLiteral("2400")})
                    .Says(QStringLiteral("Invalid parameter")));
    EXPECT_TRUE(Run({QStringLiteral("T"), QStringLiteral("1")})
                    .Says(QStringLiteral("Feature not available")));
    EXPECT_TRUE(sim.ReceivedLines().empty());
}

TEST_F(Rigctl, ASilentBoardAndAClosedPortGiveTheirCodes) {
    StartProgram();
    sim.SetFault(sim::Fault::Silent);
    // The program waits its full time for a silent board, within the client's 10 s.
    EXPECT_TRUE(Run({QStringLiteral("F"), QStringLiteral("145000000")})
                    .Says(QStringLiteral("Communication timed out")));
    sim.SetFault(sim::Fault::Error);
    EXPECT_TRUE(Run({QStringLiteral("F"), QStringLiteral("145000000")})
                    .Says(QStringLiteral("Command rejected by the rig")));
    EXPECT_EQ(program.Terminate(), 0);

    ProgramRun closed;
    closed.WriteSettings(QString::fromStdString(sim.DevicePath()), false);
    const quint16 closedPort = FreeLoopbackPort();
    closed.Start({QStringLiteral("--listen"), QString::number(closedPort)});
    ASSERT_TRUE(closed.WaitUntilServing(closedPort));
    EXPECT_TRUE(RunRigctl(closedPort, {QStringLiteral("F"), QStringLiteral("145000000")})
                    .Says(QStringLiteral("Rig is not powered on")));
}

TEST_F(Rigctl, TwoClientsAtOnceEachGetTheirAnswers) {
    StartProgram();
    QProcess a, b;
    const QStringList target{QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-r"),
                             QStringLiteral("127.0.0.1:%1").arg(port)};
    a.start(QStringLiteral("rigctl"),
            target + QStringList{QStringLiteral("F"), QStringLiteral("145012500"),
                                 QStringLiteral("m"), QStringLiteral("n")});
    b.start(QStringLiteral("rigctl"),
            target + QStringList{QStringLiteral("F"), QStringLiteral("145987500"),
                                 QStringLiteral("v"), QStringLiteral("_")});
    ASSERT_TRUE(a.waitForFinished(30000));
    ASSERT_TRUE(b.waitForFinished(30000));
    EXPECT_EQ(a.readAllStandardOutput(), QByteArray("FM\n15000\n12500\n"));
    EXPECT_EQ(b.readAllStandardOutput(),
              QByteArray("VFOA\nVelmo Terminal " VELMO_VERSION_TEXT ", Velmo-Sim 1.0\n\n"));
    Lines received = sim.ReceivedLines();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (Lines{"F145.0125", "F145.9875"}));
}

// The server in this process, beside a connected window, so that a test can work the
// window while clients talk to it.
class RigctlBesideTheWindow : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        WritePortSettings();
        CreateWindow();
        ConnectToBoard();
        QString error;
        ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error));
    }
    void TearDown() override {
        server.Close();
        WindowFixture::TearDown();
    }
    std::unique_ptr<net::RigctlProtocol> rigctl;
    net::RigctlServer server{[this](QByteArrayView line) {
        if (!rigctl)
            rigctl = std::make_unique<net::RigctlProtocol>(window->Unit());
        return rigctl->Answer(line);
    }};
};

QByteArray TestData(const char* name) {
    QFile file(QStringLiteral(VELMO_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Sends bytes as a page in a browser would, in pieces of the given sizes (the rest in one),
// and returns what came back before the server closed the connection.
QByteArray SendLikeABrowser(quint16 port, const QByteArray& bytes, const QList<int>& pieces = {}) {
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(page.waitForConnected(2000));
    qsizetype at = 0;
    for (const int size : pieces) {
        page.write(bytes.mid(at, size));
        page.flush();
        at += size;
        QTest::qWait(30);
    }
    page.write(bytes.mid(at));
    QByteArray answer;
    const bool closed = QTest::qWaitFor(
        [&] {
            answer += page.readAll();
            return page.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    EXPECT_TRUE(closed) << "the server kept a browser's connection open";
    return answer;
}

// A page on any site can make the browser send its body to the port. Chromium's own bytes,
// whole or in pieces, reach nothing: no answer, nothing to the board, the window and other
// clients go on.
TEST_F(RigctlBesideTheWindow, ABrowsersRequestReachesNothing) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.ServerPort());
    ASSERT_TRUE(client.waitForConnected(2000));
    const QByteArray post = TestData("chromium-fetch-post.bin");
    ASSERT_TRUE(post.startsWith("POST / HTTP/1.1\r\n") && post.endsWith("G FROM_VFO\n"));
    const quint16 port = server.ServerPort();
    EXPECT_EQ(SendLikeABrowser(port, post), QByteArray());
    // Cut inside the request line, inside a header and between header and body.
    EXPECT_EQ(SendLikeABrowser(port, post, {2, 9, 40, 300}), QByteArray());
    EXPECT_EQ(SendLikeABrowser(port, post, QList<int>(24, 1)), QByteArray());
    EXPECT_EQ(SendLikeABrowser(port, TestData("chromium-fetch-get.bin")), QByteArray());
    EXPECT_EQ(SendLikeABrowser(port, TestData("chromium-form-post.bin")), QByteArray());
    EXPECT_TRUE(Received().empty());

    client.write("f\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.bytesAvailable() > 0; }, 3000));
    EXPECT_EQ(client.readAll(), QByteArray("145500000\n"));
    Click("btnFreqSetzen");
    EXPECT_EQ(Received(), Lines{"F145.5000"});
}

// A header after a good command: the command is answered, nothing after the header runs.
TEST_F(RigctlBesideTheWindow, AHeaderAfterACommandEndsTheConnectionThere) {
    EXPECT_EQ(SendLikeABrowser(server.ServerPort(),
                               "F 145012500\nHost: 127.0.0.1:4532\r\nF 144100000\nE 2\n"),
              QByteArray("RPRT 0\n"));
    EXPECT_EQ(Received(), Lines{"F145.0125"});
}

// While the window shows a box, a command that needs the unit is refused at once as busy;
// one that needs no exchange is answered.
TEST_F(RigctlBesideTheWindow, IsBusyForTheUnitWhileABoxIsOpenAndAnswersTheRest) {
    RigctlResult tune, read;
    bool boxOpen = false;
    QTimer::singleShot(0, qApp, [&] {
        QWidget* box = QApplication::activeModalWidget();
        boxOpen = box != nullptr;
        tune = RunRigctl(server.ServerPort(), {QStringLiteral("F"), QStringLiteral("145000000")});
        read = RunRigctl(server.ServerPort(), {QStringLiteral("f")});
        if (box)
            box->close();
    });
    Action("Info1")->trigger();
    EXPECT_TRUE(boxOpen);
    EXPECT_TRUE(tune.Says(QStringLiteral("Communication bus collision"))) << tune.out.toStdString();
    EXPECT_EQ(read.out, QStringLiteral("145500000\n"));
    EXPECT_TRUE(Received().empty());
}

// Disconnect and the settings command work while a client is connected; the unit's
// commands then fail with their code, and the client stays connected.
TEST_F(RigctlBesideTheWindow, ClientsStayConnectedAcrossDisconnectAndSettings) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.ServerPort());
    ASSERT_TRUE(client.waitForConnected(2000));
    auto ask = [&client](const QByteArray& line) {
        client.write(line + '\n');
        QByteArray answer;
        (void)QTest::qWaitFor(
            [&] {
                answer += client.readAll();
                return answer.endsWith('\n');
            },
            5000);
        return answer;
    };
    EXPECT_EQ(ask("F 145012500"), QByteArray("RPRT 0\n"));

    Action("Disconnect")->trigger();
    EXPECT_EQ(ask("F 145012500"), QByteArray("RPRT -20\n"));
    EXPECT_EQ(ask("f"), QByteArray("RPRT -20\n"));
    EXPECT_EQ(ask("n"), QByteArray("12500\n"));

    QTimer::singleShot(0, qApp, [] {
        if (auto* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    Action("Einstellung1")->trigger();
    EXPECT_EQ(ask("E 2"), QByteArray("RPRT -20\n"));
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.ClientCount(), 1);
    EXPECT_EQ(Received(), Lines{"F145.0125"});
}

} // namespace
