// The listeners under a second round of attacks, over real sockets: connections that never
// finish a TLS handshake, strangers' idle connections churning from many addresses while
// the owner's access is on the way, a guesser behind the owner's own address, idle rigctld
// clients taking every place, and the smaller leaks (binary messages, requests after
// "Connection: close", the pacing of new connections).

#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "net/PacedListener.h"
#include "net/RigctlServer.h"
#include "support/Churner.h"
#include "support/FakeStation.h"
#include "support/PageSockets.h"
#include "support/ProgramRun.h"
#include "web/PageAccess.h"
#include "web/PageServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using web::PageServer;

const QString kToken = QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789");

std::unique_ptr<QTcpSocket> ConnectFrom(const QString& from, quint16 port,
                                        std::unique_ptr<QTcpSocket> socket = nullptr) {
    if (!socket)
        socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from));
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(3000))
        return nullptr;
    return socket;
}

bool Gone(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// A certificate and key for 127.0.0.1, made with openssl in a folder of its own.
struct Certificate {
    Certificate() {
        key = dir.filePath(QStringLiteral("web.key"));
        certificate = dir.filePath(QStringLiteral("web.crt"));
        made =
            QProcess::execute(QStringLiteral("openssl"),
                              {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                               "-days", "1", "-keyout", key, "-out", certificate}) == 0;
    }
    QTemporaryDir dir;
    QString key;
    QString certificate;
    bool made = false;
};

// The owner over HTTPS from its own address: the page within the time given, or nothing.
QByteArray OwnerOverTls(quint16 port, int timeoutMs) {
    QSslSocket owner;
    owner.setPeerVerifyMode(QSslSocket::VerifyNone);
    owner.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    owner.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return owner.isEncrypted(); }, timeoutMs))
        return QByteArray();
    owner.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                "\r\nConnection: close\r\n\r\n");
    return ReadAll(owner, 300, timeoutMs);
}

// The first bytes of a ClientHello, and no more.
const QByteArray kPartialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

class PageSiege : public PageSockets<::testing::Test> {
protected:
    RadioUnit unit;
    FakeStation station;
    net::CommandQueue queue;
    PageServer server{unit, station, queue};
};

// --- 1. HTTPS: every rule from the accept on, the handshake included ---------------------------

TEST_F(PageSiege, HttpsConnectionsCountAndAreBoundedFromTheAccept) {
    Certificate files;
    ASSERT_TRUE(files.made);
    QString error;
    ASSERT_TRUE(server.SetTls(files.certificate, files.key, error)) << error.toStdString();
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
    const quint16 port = static_cast<quint16>(QUrl(server.Url()).port());

    // Far more than Qt's pending limit, from one address, that send nothing or only part of a
    // ClientHello: one address holds 8 of them, and the owner gets in at once all the same.
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < 40; ++i) {
        auto socket = ConnectFrom(QStringLiteral("127.0.0.3"), port);
        ASSERT_TRUE(socket);
        if (i % 2)
            socket->write(kPartialHello);
        stalled.push_back(std::move(socket));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count_if(stalled.begin(), stalled.end(),
                                 [](const auto& s) { return Gone(*s); }) == 32;
        },
        5000));
    EXPECT_EQ(server.ConnectionCount(), PageServer::kMaxPerAddress);
    EXPECT_TRUE(OwnerOverTls(port, 8000).startsWith("HTTP/1.1 200"));

    // Those that close after a second, as the attack's did, free their places; the
    // listener goes on accepting for good.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> brief;
        for (int i = 0; i < 30; ++i) {
            auto socket = ConnectFrom(QStringLiteral("127.0.3.%1").arg(1 + i), port);
            ASSERT_TRUE(socket);
            socket->write(kPartialHello);
            brief.push_back(std::move(socket));
        }
        QTest::qWait(1000);
        brief.clear();
        EXPECT_TRUE(OwnerOverTls(port, 8000).startsWith("HTTP/1.1 200")) << "round " << round;
    }
    // A handshake that never ends is ended by the deadline of the accept.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(stalled.begin(), stalled.end(),
                               [](const auto& s) { return Gone(*s); });
        },
        PageServer::kHeadMs + 2000));
    EXPECT_EQ(server.ConnectionCount(), 0);
}

// --- 2. Churn from many addresses does not push out an access on its way -----------------------

TEST_F(PageSiege, TheOwnerGetsInWhileTwoHundredAddressesChurn) {
    Listen(server, kToken);
    const QByteArray access = web::MakeAccess(kToken);
    // Two idle connections from each of 200 addresses, each reopened when pushed out.
    Churner churn(port, 400, "", 1000000, 40, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return churn.Cycles() > 1000; }, 15000));
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto page = Page();
        ASSERT_TRUE(page) << "attempt " << attempt;
        ASSERT_EQ(Next(page.get()).value(QLatin1String("art")).toString(),
                  QLatin1String("anmelden"));
        // Any real network: the access comes a while after the handshake.
        QTest::qWait(200);
        page->sendTextMessage(QStringLiteral(R"({"befehl":"zugang","zugang":"%1"})")
                                  .arg(QString::fromLatin1(access)));
        // Within seconds (flood-station.py measures how many); the old rule never let it in.
        EXPECT_EQ(Next(page.get(), 10000).value(QLatin1String("art")).toString(),
                  QLatin1String("zustand"))
            << "attempt " << attempt;
        EXPECT_TRUE(churn.Running());
    }
}

// --- 3. A guesser behind the owner's address ---------------------------------------------------

// Sends a wrong token every 50 ms from 127.0.0.1, each time waiting for its answer, on a
// thread of its own, until destroyed.
class Guesser {
public:
    explicit Guesser(quint16 port) : mThread([this, port] { Run(port); }) {}
    ~Guesser() {
        mStop = true;
        mThread.join();
    }
    int Tries() const { return mTries; }

private:
    void Run(quint16 port) {
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        const QByteArray body = "schluessel=falsch";
        const QByteArray request =
            "POST /anmelden HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        while (!mStop) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) > 0) {
                ++mTries;
                pollfd entry{fd, POLLIN, 0};
                char buffer[4096];
                while (!mStop && ::poll(&entry, 1, 3000) > 0 &&
                       ::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::atomic<bool> mStop{false};
    std::atomic<int> mTries{0};
    std::thread mThread;
};

TEST_F(PageSiege, AGuesserBehindTheOwnersAddressNeitherLocksOutTheTokenNorTheAccess) {
    Listen(server, kToken);
    Guesser guesser(port);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return guesser.Tries() > web::GuessThrottle::kFreeTries + 1; }, 10000));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // An access the owner's browser already holds gets in at once.
        auto page = Page();
        ASSERT_TRUE(page);
        EXPECT_EQ(Prove(page.get(), web::MakeAccess(kToken)).value(QLatin1String("art")).toString(),
                  QLatin1String("zustand"))
            << "attempt " << attempt;
        // The right token in the login form, after a hold of a second or two.
        const QByteArray answer = PostLogin("schluessel=" + kToken.toLatin1(), origin.toLatin1());
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(40).toStdString();
    }
    // And the guesser is slowed down: after its free tries, at most one answer per held time.
    const int before = guesser.Tries();
    QTest::qWait(3000);
    EXPECT_LE(guesser.Tries() - before, 3000 / 900 + 1);
}

// --- 8. A bound for the whole station ----------------------------------------------------------

TEST(StationGuessBound, ManyAddressesMeetOneBoundThatStillLetsTheRightTokenIn) {
    web::GuessThrottle throttle;
    qint64 now = 1000;
    // Each of 3000 addresses fails once, far below its own free tries.
    int heldAt = -1;
    for (int i = 0; i < 3000; ++i) {
        const QString address = QStringLiteral("10.%1.%2.1").arg(i / 250).arg(i % 250);
        if (heldAt < 0 && throttle.HoldMs(address, now) > 0)
            heldAt = i;
        throttle.Failed(address, now);
        now += 3;
    }
    // It drains as time goes by: a few more than the bound, not thousands.
    EXPECT_GE(heldAt, web::GuessThrottle::kStationFreeTries);
    EXPECT_LE(heldAt, web::GuessThrottle::kStationFreeTries + 2);
    EXPECT_EQ(throttle.HoldMs(QStringLiteral("192.0.2.200"), now), web::GuessThrottle::kMaxHoldMs);
    // Once the flood has been over for a window, nobody is held back any more.
    now += web::GuessThrottle::kStationWindowMs + 1;
    EXPECT_FALSE(throttle.StationHeld(now));
    EXPECT_EQ(throttle.HoldMs(QStringLiteral("192.0.2.200"), now), 0);
}

TEST_F(PageSiege, PastTheStationsBoundEveryTokenIsHeldBackAndTheRightOneStillGetsIn) {
    Listen(server, kToken);
    // One wrong token each from more addresses than the station lets go unbraked.
    for (int i = 0; i < web::GuessThrottle::kStationFreeTries + 5; ++i) {
        auto socket = ConnectFrom(QStringLiteral("127.0.4.%1").arg(1 + i), port);
        ASSERT_TRUE(socket);
        const QByteArray body = "schluessel=falsch";
        socket->write("POST /anmelden HTTP/1.1\r\nHost: " + Host() +
                      "\r\nOrigin: " + origin.toLatin1() +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        const QByteArray answer = ReadAll(*socket);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 403") || answer.startsWith("HTTP/1.1 429"));
    }
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(PostLogin("schluessel=falsch", origin.toLatin1()).startsWith("HTTP/1.1 429"));
    EXPECT_GE(took.restart(), web::GuessThrottle::kMaxHoldMs - 100);
    EXPECT_TRUE(
        PostLogin("schluessel=" + kToken.toLatin1(), origin.toLatin1()).startsWith("HTTP/1.1 200"));
    EXPECT_GE(took.elapsed(), web::GuessThrottle::kMaxHoldMs - 100);
}

// --- 9. Every kind of message is limited -------------------------------------------------------

TEST_F(PageSiege, BinaryMessagesAreLimitedAsTextOnesAre) {
    Listen(server);
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        auto page = Page();
        ASSERT_TRUE(page);
        for (int i = 0;
             i < PageServer::kBurst * 3 && page->state() == QAbstractSocket::ConnectedState; ++i) {
            if (binary)
                page->sendBinaryMessage(QByteArray("x"));
            else
                page->sendTextMessage(QStringLiteral("x"));
        }
        page->flush();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return page->state() == QAbstractSocket::UnconnectedState; }, 5000));
        EXPECT_EQ(page->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
}

// --- 11. Nothing after "Connection: close" ----------------------------------------------------

TEST_F(PageSiege, NothingIsAnsweredAfterARequestThatClosesTheConnection) {
    Listen(server);
    struct Case {
        const char* connection;
        int answers;
    };
    const Case cases[] = {
        {"Connection: close\r\n", 1},
        {"Connection: keep-alive, Close\r\n", 1},
        {"", 2},
        {"Connection: keep-alive\r\n", 2},
    };
    for (const Case& c : cases) {
        const QByteArray first =
            "GET /seite.css HTTP/1.1\r\nHost: " + Host() + "\r\n" + c.connection + "\r\n";
        const QByteArray second = "GET /seite.js HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
        // Both in one segment.
        const QByteArray answer = Request(first + second);
        EXPECT_EQ(answer.count("HTTP/1.1 200"), c.answers) << c.connection;
    }
}

// --- one address: 8 places, not 9 -------------------------------------------------------------

TEST_F(PageSiege, OneAddressHoldsEightConnectionsAndNotNine) {
    Listen(server);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < PageServer::kMaxPerAddress + 1; ++i) {
        held.push_back(ConnectFrom(QStringLiteral("127.0.0.6"), port));
        ASSERT_TRUE(held.back());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return server.ConnectionCount() == std::min(i + 1, 8); }, 2000))
            << i;
    }
    // The ninth took the place of the first; the count stays at eight.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gone(*held.front()); }, 2000));
    QTest::qWait(200);
    EXPECT_EQ(server.ConnectionCount(), 8);
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const auto& s) { return !Gone(*s); }), 8);
}

// --- 4. rigctld: places per address, and the idle go first --------------------------------------

class RigctlSiege : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        port = server.ServerPort();
    }
    // "f" answered on the socket within the time, as Hamlib's client asks it.
    static bool Polls(QTcpSocket& socket, int timeoutMs = 2000) {
        socket.write("f\n");
        QByteArray answer;
        return QTest::qWaitFor(
                   [&] {
                       answer += socket.readAll();
                       return answer.contains('\n') || Gone(socket);
                   },
                   timeoutMs) &&
               answer == "145500000\n";
    }

    net::RigctlServer server{[](QByteArrayView) { return net::RigctlReply{"145500000\n"}; }};
    quint16 port = 0;
};

TEST_F(RigctlSiege, IdleClientsOfSixteenAddressesLockNobodyOut) {
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < net::RigctlServer::kMaxClients; ++i) {
        idle.push_back(ConnectFrom(QStringLiteral("127.0.0.%1").arg(2 + i), port));
        ASSERT_TRUE(idle.back());
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.ClientCount() == net::RigctlServer::kMaxClients; }, 2000));
    for (int attempt = 0; attempt < 6; ++attempt) {
        auto client = ConnectFrom(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(client);
        EXPECT_TRUE(Polls(*client)) << "attempt " << attempt;
        // The stranger opens again what was pushed out.
        for (auto& socket : idle)
            if (Gone(*socket))
                socket = ConnectFrom(socket->localAddress().toString(), port);
    }
    EXPECT_LE(server.ClientCount(), net::RigctlServer::kMaxClients);
}

TEST_F(RigctlSiege, AClientThatPollsIsNeverPushedOutByIdleOnes) {
    std::vector<std::unique_ptr<QTcpSocket>> pollers;
    for (int i = 0; i < 4; ++i) {
        pollers.push_back(ConnectFrom(QStringLiteral("127.0.5.%1").arg(1 + i), port));
        ASSERT_TRUE(pollers.back());
        ASSERT_TRUE(Polls(*pollers.back()));
    }
    // Idle connections from many addresses, reopened the moment they are pushed out.
    Churner churn(port, 64, "", 1000000, 20, 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return churn.Cycles() > 500; }, 10000));
    for (int round = 0; round < 20; ++round) {
        for (auto& poller : pollers)
            EXPECT_TRUE(Polls(*poller)) << "round " << round;
        QTest::qWait(50);
    }
    EXPECT_TRUE(churn.Running());
}

TEST_F(RigctlSiege, OneAddressHoldsEightClientsAndNotNine) {
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < net::RigctlServer::kMaxPerAddress + 1; ++i) {
        held.push_back(ConnectFrom(QStringLiteral("127.0.0.6"), port));
        ASSERT_TRUE(held.back());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return server.ClientCount() == std::min(i + 1, 8); }, 2000))
            << i;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gone(*held.front()); }, 2000));
    QTest::qWait(200);
    EXPECT_EQ(server.ClientCount(), 8);
    // When all eight poll, a ninth from there is turned away instead.
    for (auto it = held.begin() + 1; it != held.end(); ++it)
        ASSERT_TRUE(Polls(**it));
    auto ninth = ConnectFrom(QStringLiteral("127.0.0.6"), port);
    ASSERT_TRUE(ninth);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gone(*ninth); }, 2000));
    for (auto it = held.begin() + 1; it != held.end(); ++it)
        EXPECT_TRUE(Polls(**it));
}

// --- the pacing of new connections ------------------------------------------------------------

// Connections waiting in the kernel are handed out eight in one turn of the event loop, the
// rest in the turns after.
TEST(ListenerPacing, HandsOutEightNewConnectionsPerTurn) {
    net::PacedListener<QTcpServer> listener(nullptr);
    listener.setMaxPendingConnections(100);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    int handed = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++handed;
            socket->deleteLater();
        }
    });
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(clients.back()->waitForConnected(2000));
    }
    // One turn: everything waiting is accepted, but only eight are handed out.
    ASSERT_TRUE(listener.waitForNewConnection(2000));
    EXPECT_EQ(handed, 8);
    EXPECT_TRUE(QTest::qWaitFor([&] { return handed == 40; }, 3000));
}

// --- the window: the same protection through the same code --------------------------------------

TEST(WindowSiege, TheWindowsHttpsPageAndRigctldKeepTheirPlacesFromTheAccept) {
    Certificate files;
    ASSERT_TRUE(files.made);
    ProgramRun program;
    const quint16 web = FreeLoopbackPort();
    const quint16 rigctl = FreeLoopbackPort();
    program.WriteSettings(QStringLiteral("/dev/null-velmo"), false,
                          QStringLiteral("[Netzwerk]\nWebZertifikat=%1\nWebSchluessel=%2\n")
                              .arg(files.certificate, files.key));
    program.Start({QStringLiteral("--web"), QString::number(web), QStringLiteral("--listen"),
                   QString::number(rigctl)});
    ASSERT_TRUE(program.WaitUntilServing(rigctl)) << program.StandardError().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return OwnerOverTls(web, 1000).startsWith("HTTP/1.1 200"); }, 10000));
    // Stalled handshakes far beyond Qt's pending limit, and idle rigctld clients in every place.
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(ConnectFrom(QStringLiteral("127.0.6.%1").arg(1 + i % 5), web));
        ASSERT_TRUE(stalled.back());
        stalled.back()->write(kPartialHello);
    }
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < net::RigctlServer::kMaxClients; ++i) {
        idle.push_back(ConnectFrom(QStringLiteral("127.0.7.%1").arg(1 + i), rigctl));
        ASSERT_TRUE(idle.back());
    }
    QTest::qWait(300);
    EXPECT_TRUE(OwnerOverTls(web, 8000).startsWith("HTTP/1.1 200"));
    EXPECT_FALSE(AskRaw(rigctl, "f", 1, 5000).isEmpty());
    EXPECT_EQ(program.Terminate(), 0);
}

} // namespace
