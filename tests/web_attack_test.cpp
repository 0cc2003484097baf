// The page and the network control under attack, over real sockets: a stranger on the LAN, a
// page in the owner's browser and a local process each try to fill the program's memory,
// hold its connections, hold up other clients, and guess, steal or outlive the access.

#include "app/NetworkControl.h"
#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "net/RigctlServer.h"
#include "support/Churner.h"
#include "support/FakeStation.h"
#include "support/PageSockets.h"
#include "support/ProgramRun.h"
#include "web/ClientFrames.h"
#include "web/PageAccess.h"
#include "web/PageServer.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

using web::AccessRules;
using web::PageServer;

// --- the rules alone ------------------------------------------------------------------------

// Off loopback a rebound name (evil.example pointing at the station) must not even reach the
// token check: only the station's own names and addresses pass.
TEST(PageAttackRules, OffLoopbackOnlyTheStationsOwnNamesPass) {
    AccessRules rules;
    rules.port = 8080;
    rules.loopback = false;
    rules.token = QStringLiteral("t");
    rules.names = {"shack", "shack.local", "localhost", "radio.example.org:443"};
    rules.addresses = {QHostAddress(QStringLiteral("192.168.1.5")),
                       QHostAddress(QStringLiteral("2001:db8::5")), QHostAddress::LocalHost};
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"shack:8080", true},
        {"SHACK.local:8080", true},
        {"192.168.1.5:8080", true},
        {"[2001:db8::5]:8080", true},
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"radio.example.org:443", true},
        // Rebound and look-alike names, and the right name on another port.
        {"evil.example:8080", false},
        {"shack.evil.example:8080", false},
        {"shackx:8080", false},
        {"hack:8080", false},
        {"shack:8081", false},
        {"shack:80800", false},
        {"shack", false},
        {"shack.:8080", false},
        {"radio.example.org:8080", false},
        {"radio.example.org", false},
        {"192.168.1.6:8080", false},
        {"192.168.1.55:8080", false},
        {"3232235781:8080", false},
        {"[2001:db8::6]:8080", false},
        {"[2001:db8::5]", false},
        {"shack:8080, evil.example:8080", false},
        {"user@shack:8080", false},
        {"shack:", false},
        {":8080", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::HostAllowed(c.host, rules), c.allowed) << c.host;
    // The scheme's own port may be left out.
    AccessRules onDefault = rules;
    onDefault.port = 80;
    EXPECT_TRUE(web::HostAllowed("shack", onDefault));
    EXPECT_TRUE(web::HostAllowed("192.168.1.5", onDefault));
    EXPECT_FALSE(web::HostAllowed("evil.example", onDefault));
}

// Other addresses failing once each must not push a blocked one out of the throttle's memory.
TEST(PageAttackRules, ABlockedAddressStaysBlockedWhenOthersFillTheTable) {
    web::GuessThrottle throttle;
    const QString guesser = QStringLiteral("192.0.2.66");
    qint64 now = 1000;
    for (int i = 0; i <= web::GuessThrottle::kFreeTries + 4; ++i)
        throttle.Failed(guesser, now);
    const qint64 wait = throttle.WaitMs(guesser, now);
    ASSERT_GT(wait, 0);
    for (int i = 0; i < 2 * web::GuessThrottle::kMaxAddresses; ++i)
        throttle.Failed(QStringLiteral("198.51.%1.%2").arg(i / 256).arg(i % 256), ++now);
    EXPECT_GT(throttle.WaitMs(guesser, now), 0);
    // The quietest of the others went instead: the newest is still remembered.
    EXPECT_EQ(throttle.WaitMs(QStringLiteral("198.51.7.255"), now), 0);
}

// One connection with a burst of commands holds up the others by one command at most.
TEST(CommandQueueTurns, ConnectionsTakeTurnsOneCommandEach) {
    net::CommandQueue queue;
    const QObject rigctl;
    const QObject page;
    QStringList ran;
    for (int i = 1; i <= 4; ++i)
        queue.Push(&rigctl, 1, [&ran, i] { ran << QStringLiteral("A%1").arg(i); });
    queue.Push(&rigctl, 2, [&ran] { ran << QStringLiteral("B1"); });
    queue.Push(&page, 1, [&ran] { ran << QStringLiteral("P1"); });
    queue.Push(&page, 1, [&ran] { ran << QStringLiteral("P2"); });
    // One round at a time: the rest waits for the event loop, where new input is read.
    queue.Run();
    EXPECT_EQ(ran, (QStringList{"A1", "B1", "P1"}));
    queue.Push(&rigctl, 2, [&ran] { ran << QStringLiteral("B2"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.Empty(); }, 2000));
    EXPECT_EQ(ran, (QStringList{"A1", "B1", "P1", "A2", "P2", "B2", "A3", "A4"}));

    // A server that goes takes its waiting commands with it.
    queue.Push(&rigctl, 1, [&ran] { ran << QStringLiteral("gone"); });
    queue.Forget(&rigctl);
    queue.Run();
    EXPECT_FALSE(ran.contains(QStringLiteral("gone")));
}

// A client's frame as the page's own would be, or unmasked.
QByteArray Frame(quint8 opcode, const QByteArray& payload, bool masked = true) {
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    QByteArray frame;
    frame.append(static_cast<char>(0x80 | opcode));
    const quint8 maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        frame.append(static_cast<char>(maskBit | payload.size()));
    } else {
        frame.append(static_cast<char>(maskBit | 126));
        frame.append(static_cast<char>(payload.size() >> 8));
        frame.append(static_cast<char>(payload.size() & 0xFF));
    }
    if (masked)
        frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(static_cast<char>(masked ? payload[i] ^ mask[i % 4] : payload[i]));
    return frame;
}

// The frames are followed as Qt's reader takes them, however the bytes arrive: a masked
// stream is never refused, and an unmasked frame is, as soon as its header is there.
TEST(ClientFramesCheck, RefusesAnUnmaskedFrameWhereverTheBytesBreak) {
    const QByteArray masked = Frame(0x1, R"({"befehl":"info"})") + Frame(0x9, {}) +
                              Frame(0x1, QByteArray(300, 'x')) + Frame(0xA, "pong");
    const QByteArray bare = Frame(0x1, R"({"befehl":"info"})", false);
    for (const bool withBare : {false, true}) {
        const QByteArray stream = withBare ? masked + bare : masked;
        for (qsizetype piece = 1; piece <= stream.size(); ++piece) {
            web::ClientFrames frames;
            QByteArray waiting;
            qsizetype sent = 0;
            bool refused = false;
            while (sent < stream.size() && !refused) {
                waiting += stream.mid(sent, piece);
                sent += piece;
                const qsizetype taken = frames.Look(waiting);
                refused = taken < 0;
                if (!refused)
                    waiting.remove(0, taken);
            }
            EXPECT_EQ(refused, withBare) << "pieces of " << piece;
            EXPECT_TRUE(withBare || waiting.isEmpty()) << "pieces of " << piece;
        }
    }
}

// --- the page's server over real sockets ------------------------------------------------------

// A connection from a loopback address of our choosing (127.0.0.2 ...), as from another host.
std::unique_ptr<QTcpSocket> ConnectFrom(const QString& from, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from));
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(2000))
        return nullptr;
    return socket;
}

class PageAttack : public PageSockets<::testing::Test> {
protected:
    void Start(const QString& token = QString()) { Listen(server, token); }

    QByteArray Upgrade() const {
        return "GET /ws HTTP/1.1\r\nHost: " + Host() +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Origin: " +
               origin.toLatin1() + "\r\n\r\n";
    }

    // A raw page that reads as little as it can: a tiny receive window, and nothing read
    // after the handshake.
    std::unique_ptr<QTcpSocket> DeafPage() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket->setReadBufferSize(4096);
        socket->connectToHost(QHostAddress::LocalHost, port);
        if (!socket->waitForConnected(2000))
            return nullptr;
        socket->write(Upgrade());
        // The handshake's answer only; what follows stays unread.
        QByteArray head;
        if (!QTest::qWaitFor(
                [&] {
                    const qsizetype end = socket->peek(4096).indexOf("\r\n\r\n");
                    if (end >= 0)
                        head = socket->read(end + 4);
                    return end >= 0;
                },
                3000) ||
            !head.startsWith("HTTP/1.1 101"))
            return nullptr;
        return socket;
    }

    // The most that waits to be sent on any of the server's connections.
    qint64 MostUnsent() const {
        qint64 most = 0;
        for (const QTcpSocket* socket : server.findChildren<QTcpSocket*>())
            most = std::max(most, socket->bytesToWrite());
        return most;
    }

    RadioUnit unit;
    FakeStation station;
    net::CommandQueue queue;
    PageServer server{unit, station, queue};
};

// The largest answer the page's server sends (its display face): what may be sent beyond the
// limit at once.
constexpr qint64 kLargestAnswer = 64 * 1024;

TEST_F(PageAttack, UnreadAnswersToPipelinedRequestsEndTheConnection) {
    Start(QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789"));
    QTcpSocket socket;
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket.setReadBufferSize(4096);
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(2000));
    const QByteArray request = "GET /seite.css HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += request;
    socket.write(flood);
    qint64 most = 0;
    bool answered = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            most = std::max(most, MostUnsent());
            answered = answered || socket.bytesAvailable() > 0;
            return answered && server.ConnectionCount() == 0;
        },
        4000));
    EXPECT_LE(most, PageServer::kMaxUnsent + kLargestAnswer);
}

TEST_F(PageAttack, UnreadPongsEndThePage) {
    Start();
    auto socket = DeafPage();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.PageCount() == 1; }, 2000));
    const QByteArray ping = Frame(0x9, QByteArray(125, 'p'));
    qint64 most = 0;
    bool closed = false;
    for (int round = 0; round < 400 && !closed; ++round) {
        QByteArray pings;
        for (int i = 0; i < 100; ++i)
            pings += ping;
        socket->write(pings);
        closed = QTest::qWaitFor(
            [&] {
                most = std::max(most, MostUnsent());
                return server.PageCount() == 0;
            },
            10);
    }
    EXPECT_TRUE(closed);
    EXPECT_LE(most, PageServer::kMaxUnsent + PageServer::kMaxRequest);
}

// A page that stops reading while the unit changes is closed once its unsent states pass the
// limit, with 1008, which it finds when it reads again.
TEST_F(PageAttack, APageThatStopsReadingIsClosedWithPolicyViolated) {
    Start();
    auto socket = DeafPage();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.PageCount() == 1; }, 2000));
    qint64 most = 0;
    for (int i = 0; i < 100000 && server.PageCount() > 0; ++i) {
        unit.SetChannel(i % 2 ? 1 : 2);
        QTest::qWait(0);
        most = std::max(most, MostUnsent());
    }
    EXPECT_EQ(server.PageCount(), 0);
    EXPECT_LE(most, PageServer::kMaxUnsent + PageServer::kMaxMessage);
    // The last frame is the close: opcode 8, two bytes of payload, code 1008.
    const QByteArray all = ReadAll(*socket, 300, 8000);
    EXPECT_TRUE(all.endsWith(QByteArray("\x88\x02\x03\xf0", 4)))
        << all.right(8).toHex().toStdString();
}

TEST_F(PageAttack, OneAddressCannotHoldTheConnections) {
    Start();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < PageServer::kMaxConnections; ++i)
        idle.push_back(ConnectFrom(QStringLiteral("127.0.0.1"), port));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.ConnectionCount() == PageServer::kMaxPerAddress; }, 3000));
    // The owner from another address gets the page at once.
    auto owner = ConnectFrom(QStringLiteral("127.0.0.2"), port);
    ASSERT_TRUE(owner);
    owner->write("GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
    EXPECT_TRUE(ReadAll(*owner).startsWith("HTTP/1.1 200"));

    // With every place taken by idle connections of many addresses, a newcomer takes the
    // place of the oldest.
    idle.clear();
    owner.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ConnectionCount() == 0; }, 3000));
    for (int i = 0; i < PageServer::kMaxConnections; ++i)
        idle.push_back(ConnectFrom(QStringLiteral("127.0.1.%1").arg(1 + i / 6), port));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.ConnectionCount() == PageServer::kMaxConnections; }, 3000));
    owner = ConnectFrom(QStringLiteral("127.0.0.2"), port);
    ASSERT_TRUE(owner);
    owner->write("GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
    EXPECT_TRUE(ReadAll(*owner).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }, 2000));

    // And a connection that sends no request's head is closed within a few seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.ConnectionCount() == 0; },
                                PageServer::kHeadMs + 2000));
}

// A client that reopens each connection the moment it is pushed out must not keep the server
// busy with it alone: the owner is served and the closed connections are let go of while the
// churn goes on.
TEST_F(PageAttack, ReopeningWhatIsPushedOutHoldsUpNoOne) {
    Start();
    Churner churn(port, PageServer::kMaxConnections);
    ASSERT_TRUE(QTest::qWaitFor([&] { return churn.Cycles() > 2000; }, 10000));
    auto owner = ConnectFrom(QStringLiteral("127.0.0.2"), port);
    ASSERT_TRUE(owner);
    owner->write("GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
    EXPECT_TRUE(ReadAll(*owner).startsWith("HTTP/1.1 200"));
    EXPECT_LT(server.findChildren<QTcpSocket*>().size(), 200);
    EXPECT_TRUE(churn.Running());
}

// In token mode a page that has not shown the access holds no place among the pages.
TEST_F(PageAttack, PagesWithoutTheAccessHoldNoPlace) {
    const QString token = QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789");
    Start(token);
    std::vector<std::unique_ptr<QWebSocket>> strangers;
    for (int i = 0; i < PageServer::kMaxPages + 4; ++i)
        strangers.push_back(Page());
    EXPECT_EQ(server.PageCount(), 0);
    auto owner = Page();
    ASSERT_TRUE(owner);
    EXPECT_EQ(Prove(owner.get(), web::MakeAccess(token)).value(QLatin1String("art")).toString(),
              QLatin1String("zustand"));
    EXPECT_EQ(server.PageCount(), 1);
    // Those that never show it are gone after a few seconds; the owner's page stays.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(strangers.begin(), strangers.end(), [](const auto& s) {
                return !s || s->state() == QAbstractSocket::UnconnectedState;
            });
        },
        PageServer::kHeadMs + 2000));
    EXPECT_EQ(owner->state(), QAbstractSocket::ConnectedState);
}

// A burst of one rigctld client, or of one page, holds up another client's "f" by one
// command, not by the burst.
TEST_F(PageAttack, ClientsAndPagesTakeTurns) {
    Start();
    QStringList ran;
    int callsWhenAsked = -1;
    net::RigctlServer rigctl{[&](QByteArrayView line) {
                                 ran << QString::fromLatin1(line.toByteArray());
                                 if (line == "f")
                                     callsWhenAsked = static_cast<int>(station.calls.size());
                                 // A command takes the time a board's exchange would.
                                 QThread::msleep(2);
                                 return net::RigctlReply{"RPRT 0\n"};
                             },
                             &queue};
    QString error;
    ASSERT_TRUE(rigctl.Listen(QHostAddress::LocalHost, 0, error));
    QTcpSocket flood;
    QTcpSocket other;
    for (QTcpSocket* client : {&flood, &other}) {
        client->connectToHost(QHostAddress::LocalHost, rigctl.ServerPort());
        ASSERT_TRUE(client->waitForConnected(2000));
    }
    QByteArray burst;
    for (int i = 0; i < 400; ++i)
        burst += "F 145500000\n";
    flood.write(burst);
    ASSERT_TRUE(flood.waitForBytesWritten(2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 2000));
    other.write("f\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.contains(QStringLiteral("f")); }, 5000));
    EXPECT_LE(ran.indexOf(QStringLiteral("f")), 8) << ran.size();

    // The same for a page's burst of commands in one go: its commands wait their turns
    // instead of running one after the other as they are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.Empty(); }, 10000));
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());
    station.calls.clear();
    callsWhenAsked = -1;
    for (int i = 0; i < PageServer::kMaxWaiting - 2; ++i)
        page->sendTextMessage(QStringLiteral(R"({"befehl":"setzen","hz":145500000})"));
    page->flush();
    other.write("f\n");
    other.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsWhenAsked >= 0; }, 5000));
    EXPECT_LE(callsWhenAsked, 4);
}

// The login form and the page's socket are two ways of showing the access, and both count
// toward the same brake; a request that shows several is refused without a look. The brake
// holds back what an address shows, but never refuses the right token or a valid access: the
// owner may share the address with whoever guesses (a NAT, a reverse proxy).
TEST_F(PageAttack, EveryWayOfShowingTheAccessCountsTowardOneBrake) {
    const QString token = QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789");
    Start(token);
    EXPECT_TRUE(PostLogin("schluessel=a&schluessel=" + token.toLatin1(), origin.toLatin1())
                    .startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(PostLogin("schluessel=a&schluessel=b", origin.toLatin1()).startsWith("HTTP/1.1 400"));
    for (int i = 0; i < web::GuessThrottle::kFreeTries; ++i) {
        auto page = Page();
        ASSERT_TRUE(page);
        Prove(page.get(), "geraten." + QByteArray::number(i));
        EXPECT_EQ(Closed(page.get()), QStringLiteral("Zugang abgelehnt"));
    }
    EXPECT_TRUE(PostLogin("schluessel=geraten", origin.toLatin1()).startsWith("HTTP/1.1 403"));
    // Now what comes from here is held back before it is looked at, the right token's as a
    // wrong one's; the right one still gets in.
    QElapsedTimer held;
    held.start();
    EXPECT_TRUE(PostLogin("schluessel=falsch", origin.toLatin1()).startsWith("HTTP/1.1 429"));
    EXPECT_GE(held.restart(), 900);
    const QByteArray right = PostLogin("schluessel=" + token.toLatin1(), origin.toLatin1());
    EXPECT_TRUE(right.startsWith("HTTP/1.1 200")) << right.left(40).toStdString();
    EXPECT_GE(held.elapsed(), 900);
    EXPECT_TRUE(web::AccessValid(AccessIn(right), token));
    // A valid access gets in at once; a wrong one does not.
    auto page = Page();
    ASSERT_TRUE(page);
    EXPECT_EQ(Prove(page.get(), web::MakeAccess(token)).value(QLatin1String("art")).toString(),
              QLatin1String("zustand"));
    auto wrong = Page();
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(Prove(wrong.get(), "geraten.x").isEmpty());
    EXPECT_NE(Closed(wrong.get()), QStringLiteral("(still open)"));
    EXPECT_EQ(server.PageCount(), 1);
}

TEST_F(PageAttack, WrongTokensAreReportedAtMostOnceAMinute) {
    Start(QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789"));
    QSignalSpy reports(&server, &PageServer::WrongTokens);
    const QByteArray body = "schluessel=falsch";
    const QByteArray login = "POST /anmelden HTTP/1.1\r\nHost: " + Host() + "\r\nOrigin: " +
                             origin.toLatin1() +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                             body;
    // 400 tries from 100 addresses, 4 each, a few dozen at a time.
    for (int round = 0; round < 4; ++round) {
        for (int first = 1; first <= 100; first += 25) {
            std::vector<std::unique_ptr<QTcpSocket>> tries;
            for (int address = first; address < first + 25; ++address) {
                tries.push_back(ConnectFrom(QStringLiteral("127.0.2.%1").arg(address), port));
                ASSERT_TRUE(tries.back());
                tries.back()->write(login);
            }
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return std::all_of(tries.begin(), tries.end(), [](const auto& socket) {
                        socket->readAll();
                        return socket->state() == QAbstractSocket::UnconnectedState;
                    });
                },
                10000));
        }
    }
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.first().at(0).toInt(), 1);
}

TEST_F(PageAttack, AClientsConnectionCloseIsHonoured) {
    Start();
    auto socket = ConnectFrom(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(socket);
    socket->write("GET / HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(ReadAll(*socket, 4000).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
}

// A client must wait for the handshake's answer before it sends a frame; one that does not
// is told so instead of losing its frame in silence.
TEST_F(PageAttack, AFrameSentWithTheHandshakeIsRefused) {
    Start();
    auto socket = ConnectFrom(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(socket);
    socket->write(Upgrade() + Frame(0x1, R"({"befehl":"info"})"));
    EXPECT_TRUE(ReadAll(*socket).startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(station.calls.isEmpty());
}

// An unmasked frame ends the page before the command in it is read; masked ones go on.
TEST_F(PageAttack, AnUnmaskedFrameEndsThePage) {
    Start();
    auto socket = DeafPage();
    ASSERT_TRUE(socket);
    socket->setReadBufferSize(0);
    socket->write(Frame(0x1, R"({"id":1,"befehl":"info"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.calls.size() == 1; }, 3000));
    socket->write(Frame(0x1, R"({"id":2,"befehl":"info"})", false));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_EQ(station.calls.size(), 1);
    EXPECT_EQ(server.PageCount(), 0);
}

// Off loopback: the server on every address of this machine, as a station on the LAN is.
class PageAttackOnTheLan : public PageAttack {
protected:
    void StartOnEveryAddress(const QString& token) {
        server.SetToken(token);
        QString error;
        ASSERT_TRUE(server.Listen(QHostAddress::AnyIPv4, 0, error)) << error.toStdString();
        port = static_cast<quint16>(QUrl(server.Url()).port());
        origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
};

// A page under a rebound name in the owner's own browser cannot lock the owner out with
// wrong tokens: its requests are refused before any token is looked at.
TEST_F(PageAttackOnTheLan, ARenamedPageIsRefusedBeforeTheToken) {
    const QString token = QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789");
    StartOnEveryAddress(token);
    const QByteArray evil = "evil.example:" + QByteArray::number(port);
    for (int i = 0; i < web::GuessThrottle::kFreeTries + 3; ++i) {
        const QByteArray body = "schluessel=falsch";
        const QByteArray answer = Request(
            "POST /anmelden HTTP/1.1\r\nHost: " + evil + "\r\nOrigin: http://" + evil +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 421")) << answer.toStdString();
    }
    EXPECT_TRUE(Get("/", evil).startsWith("HTTP/1.1 421"));
    // The owner, under the station's own address, gets in.
    const QByteArray good = PostLogin("schluessel=" + token.toLatin1(), origin.toLatin1());
    EXPECT_TRUE(good.startsWith("HTTP/1.1 200")) << good.toStdString();
    EXPECT_TRUE(web::AccessValid(AccessIn(good), token));
    // "localhost" is the station's own name too.
    EXPECT_TRUE(Get("/", "localhost:" + QByteArray::number(port)).startsWith("HTTP/1.1 200"));
    server.SetExtraNames({QStringLiteral("radio.example.org:443")});
    EXPECT_TRUE(Get("/", "radio.example.org:443").startsWith("HTTP/1.1 200"));
}

// A phone on the LAN reaches the station by its host name with ".local" (mDNS), as it does
// by the bare name; a name that only looks like it does not.
TEST_F(PageAttackOnTheLan, TheHostNameWithDotLocalIsTheStationsOwn) {
    StartOnEveryAddress(QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789"));
    const QByteArray label = QHostInfo::localHostName().toLower().section('.', 0, 0).toLatin1();
    ASSERT_FALSE(label.isEmpty());
    const QByteArray onPort = ":" + QByteArray::number(port);
    struct Case {
        QByteArray host;
        bool ours;
    };
    const Case cases[] = {
        {label + ".local" + onPort, true},
        {label.toUpper() + ".LOCAL" + onPort, true},
        {label + onPort, true},
        {label + "x.local" + onPort, false},
        {label + ".local.evil.example" + onPort, false},
        {label + ".locals" + onPort, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get("/", c.host).left(12), c.ours ? "HTTP/1.1 200" : "HTTP/1.1 421")
            << c.host.toStdString();
}

// A new token ends every page that came in with the old one.
TEST_F(PageAttack, ANewTokenEndsThePagesOfTheOld) {
    const QString token = QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789");
    Start(token);
    const QByteArray access = web::MakeAccess(token);
    auto page = Page();
    ASSERT_TRUE(page);
    ASSERT_FALSE(Prove(page.get(), access).isEmpty());
    server.SetToken(QStringLiteral("Neu-abcdefghijklmnopqrstuvwx_0123456789"));
    EXPECT_EQ(Closed(page.get()), QStringLiteral("Zugang abgelehnt"));
    auto again = Page();
    ASSERT_TRUE(again);
    EXPECT_TRUE(Prove(again.get(), access).isEmpty());
}

// --- the programs ------------------------------------------------------------------------------

// The token is never in a file that others may read, not even for a moment: the station is
// traced as it makes its token, and every write of the token goes to a file that was its
// owner's alone when it was opened or last changed.
TEST(TokenFile, IsItsOwnersAloneBeforeTheTokenIsInIt) {
    if (QProcess::execute(QStringLiteral("strace"), {QStringLiteral("-qq"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing settings file" : "no settings file");
        ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
        const QString settings = program.Folder() + QStringLiteral("/setvelmo.cfg");
        if (existing) {
            program.WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\r\nScanPause=40\r\n");
            ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner |
                                                            QFileDevice::WriteOwner |
                                                            QFileDevice::ReadGroup |
                                                            QFileDevice::ReadOther));
        }
        const QString trace = program.Folder() + QStringLiteral("/trace.log");
        program.Process().setProgram(QStringLiteral("strace"));
        program.Start({QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-s"),
                       QStringLiteral("4096"), QStringLiteral("-e"),
                       QStringLiteral("trace=openat,fchmod,chmod,fchmodat,write,close"),
                       QStringLiteral("-o"), trace,
                       program.Folder() + QStringLiteral("/velmo-station"), QStringLiteral("--web"),
                       QStringLiteral("0.0.0.0:%1").arg(FreeListenPort())},
                      QProcessEnvironment::systemEnvironment());
        const auto tokenWritten = [&] {
            QFile file(settings);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("WebToken=");
        };
        ASSERT_TRUE(QTest::qWaitFor(tokenWritten, 15000)) << program.StandardError().toStdString();
        QFile log(trace);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        // The station is the first process traced; strace ends with it.
        const pid_t station = static_cast<pid_t>(log.readLine().split(' ').front().toInt());
        ASSERT_GT(station, 0);
        ::kill(station, SIGTERM);
        ASSERT_TRUE(program.Process().waitForFinished(10000));
        log.seek(0);
        // Calls that other threads interrupted come in two lines; joined, one call a line.
        std::map<QByteArray, QByteArray> unfinished;
        QList<QByteArray> calls;
        for (const QByteArray& raw : log.readAll().split('\n')) {
            const qsizetype space = raw.indexOf(' ');
            const QByteArray pid = raw.left(space);
            QByteArray line = raw.mid(space + 1).trimmed();
            if (line.endsWith("<unfinished ...>")) {
                unfinished[pid] = line.chopped(16);
                continue;
            }
            if (line.startsWith("<... ")) {
                line = unfinished[pid] + line.mid(line.indexOf("resumed>") + 8);
                unfinished.erase(pid);
            }
            calls << line;
        }
        // What each open descriptor's file allows others, as far as the trace tells.
        std::map<QByteArray, mode_t> modes;
        std::map<QByteArray, QByteArray> paths;
        const auto number = [](const QByteArray& text) { return text.trimmed().toUInt(nullptr, 8); };
        int tokenWrites = 0;
        for (const QByteArray& call : calls) {
            const QByteArray result = call.mid(call.lastIndexOf('=') + 1).trimmed();
            const QList<QByteArray> arguments =
                call.mid(call.indexOf('(') + 1, call.lastIndexOf(')') - call.indexOf('(') - 1).split(',');
            // Qt writes a settings file anew into a nameless file (O_TMPFILE) of its folder.
            if (call.startsWith("openat(") && call.contains(program.Folder().toLocal8Bit()) &&
                (call.contains("O_CREAT") || call.contains("O_TMPFILE"))) {
                modes[result] = number(arguments.back()) & ~umaskNow;
                paths[result] = arguments.at(1).trimmed();
            } else if (call.startsWith("fchmod(")) {
                modes[arguments.at(0).trimmed()] = number(arguments.at(1));
            } else if (call.startsWith("chmod(") || call.startsWith("fchmodat(")) {
                const QByteArray path = arguments.at(call.startsWith("chmod(") ? 0 : 1).trimmed();
                for (auto& [fd, mode] : modes)
                    if (paths[fd] == path)
                        mode = number(arguments.back());
            } else if (call.startsWith("close(")) {
                modes.erase(arguments.at(0).trimmed());
            } else if (call.startsWith("write(") && call.contains("WebToken=")) {
                ++tokenWrites;
                const QByteArray fd = arguments.at(0).trimmed();
                ASSERT_TRUE(modes.count(fd)) << "the token went to a file opened elsewhere: "
                                             << call.left(120).toStdString();
                EXPECT_EQ(modes[fd] & 077, 0u) << std::oct << modes[fd] << " when writing "
                                               << paths[fd].toStdString();
            }
        }
        EXPECT_GE(tokenWrites, 1);
        struct stat info {};
        ASSERT_EQ(::stat(settings.toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (existing) {
            EXPECT_TRUE(file.readAll().contains("ScanPause=40"));
        }
    }
}

// The station, told to read its settings again (SIGHUP), takes the new token: the old one no
// longer logs in, and its pages end.
TEST(StationToken, ReloadTakesTheNewTokenAndEndsTheOldOnesPages) {
    ProgramRun program{QStringLiteral(VELMO_STATION_PATH)};
    const quint16 port = FreeListenPort();
    program.WriteSettings(QStringLiteral("/dev/null-velmo"), false);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    program.Start({QStringLiteral("--web"), QStringLiteral("0.0.0.0:%1").arg(port)}, env);
    const QString settings = program.Folder() + QStringLiteral("/setvelmo.cfg");
    const auto tokenInFile = [&] {
        QFile file(settings);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("WebToken="))
                return line.mid(9).trimmed();
        return QByteArray();
    };
    QByteArray token;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(token = tokenInFile()).isEmpty(); }, 15000))
        << program.StandardError().toStdString();

    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const QByteArray origin = "http://" + host;
    const auto login = [&](const QByteArray& given) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(2000))
            return QByteArray();
        const QByteArray body = "schluessel=" + given;
        socket.write("POST /anmelden HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        return ReadAll(socket, 1000);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return login(token).startsWith("HTTP/1.1 200"); }, 10000));

    QWebSocket page(QString::fromLatin1(origin));
    QStringList messages;
    QObject::connect(&page, &QWebSocket::textMessageReceived, &page,
                     [&](const QString& text) { messages << text; });
    page.open(QUrl(QStringLiteral("ws://%1/ws").arg(QString::fromLatin1(host))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000));
    page.sendTextMessage(QStringLiteral(R"({"befehl":"zugang","zugang":"%1"})")
                             .arg(QString::fromLatin1(web::MakeAccess(QString::fromLatin1(token)))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 2; }, 5000));

    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    file.close();
    const QByteArray fresh = "Frisch-abcdefghijklmnopqrstuvwx_0123456789";
    content.replace(token, fresh);
    program.WriteFile(QStringLiteral("setvelmo.cfg"), content);
    ::kill(static_cast<pid_t>(program.Process().processId()), SIGHUP);

    EXPECT_TRUE(QTest::qWaitFor([&] { return page.state() == QAbstractSocket::UnconnectedState; },
                                5000));
    EXPECT_EQ(page.closeReason(), QStringLiteral("Zugang abgelehnt"));
    EXPECT_TRUE(login(token).startsWith("HTTP/1.1 403"));
    EXPECT_TRUE(login(fresh).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(program.Terminate(), 0);
}

// The window serves the page through the same server: one address's idle connections do not
// keep the owner out there either.
TEST(WindowPage, OneAddressCannotHoldTheWindowsPage) {
    ProgramRun program;
    const quint16 port = FreeLoopbackPort();
    program.Start({QStringLiteral("--web"), QString::number(port)});
    const QByteArray get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                           "\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto socket = ConnectFrom(QStringLiteral("127.0.0.1"), port);
            if (!socket)
                return false;
            socket->write(get);
            return ReadAll(*socket, 500, 2000).startsWith("HTTP/1.1 200");
        },
        15000))
        << program.StandardError().toStdString();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < PageServer::kMaxConnections; ++i)
        idle.push_back(ConnectFrom(QStringLiteral("127.0.0.1"), port));
    auto owner = ConnectFrom(QStringLiteral("127.0.0.2"), port);
    ASSERT_TRUE(owner);
    owner->write(get);
    EXPECT_TRUE(ReadAll(*owner, 500).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(program.Terminate(), 0);
}

} // namespace
