#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "support/FakeStation.h"
#include "support/RigctlServerFixture.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using net::RigctlReply;
using net::RigctlServer;

TEST_F(ServerTest, AnswersEveryLineInOrderAndAcceptsCrLf) {
    auto client = Client();
    client->write("f\r\nF 145500000\n\\dump_state\n");
    EXPECT_EQ(Lines(*client, 3), QByteArray("echo:f\necho:F 145500000\necho:\\dump_state\n"));
}

TEST_F(ServerTest, QuitAnswersThenCloses) {
    auto client = Client();
    client->write("q\nf\n");
    EXPECT_TRUE(Closed(*client));
    EXPECT_EQ(order, std::vector<QByteArray>{"q"});
    EXPECT_EQ(server.ClientCount(), 0);
}

TEST_F(ServerTest, TwoClientsEachGetTheirOwnAnswersInOrder) {
    auto a = Client();
    auto b = Client();
    for (int i = 0; i < 20; ++i) {
        a->write("a" + QByteArray::number(i) + '\n');
        b->write("b" + QByteArray::number(i) + '\n');
    }
    QByteArray expectedA, expectedB;
    for (int i = 0; i < 20; ++i) {
        expectedA += "echo:a" + QByteArray::number(i) + '\n';
        expectedB += "echo:b" + QByteArray::number(i) + '\n';
    }
    EXPECT_EQ(Lines(*a, 20), expectedA);
    EXPECT_EQ(Lines(*b, 20), expectedB);
}

// A command runs one at a time: one that arrives while another runs (here through a nested
// event loop, as a message box in the window would spin one) waits for it to end.
TEST_F(ServerTest, NeverNestsACommand) {
    auto a = Client();
    auto b = Client();
    int running = 0;
    int most = 0;
    during = [&](QByteArrayView line) {
        ++running;
        most = std::max(most, running);
        if (line == "slow") {
            b->write("second\n");
            b->flush();
            QTest::qWait(100);
        }
        --running;
    };
    a->write("slow\n");
    EXPECT_EQ(Lines(*a, 1), QByteArray("echo:slow\n"));
    EXPECT_EQ(Lines(*b, 1), QByteArray("echo:second\n"));
    EXPECT_EQ(most, 1);
    EXPECT_EQ(order, (std::vector<QByteArray>{"slow", "second"}));
}

// Sixteen clients that poll, from as many addresses, keep their places: the next is closed.
TEST_F(ServerTest, AcceptsSixteenClientsAndClosesTheNext) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < RigctlServer::kMaxClients; ++i) {
        clients.push_back(Client(QStringLiteral("127.0.0.%1").arg(2 + i)));
        clients.back()->write("f\n");
        ASSERT_EQ(Lines(*clients.back(), 1), QByteArray("echo:f\n"));
    }
    ASSERT_EQ(server.ClientCount(), RigctlServer::kMaxClients);
    auto extra = Client();
    EXPECT_TRUE(Closed(*extra));
    // The others are served as before.
    clients.back()->write("f\n");
    EXPECT_EQ(Lines(*clients.back(), 1), QByteArray("echo:f\n"));
    // A place that comes free is taken again.
    clients.front()->disconnectFromHost();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.ClientCount() < RigctlServer::kMaxClients; }, 3000));
    auto again = Client();
    again->write("f\n");
    EXPECT_EQ(Lines(*again, 1), QByteArray("echo:f\n"));
}

TEST_F(ServerTest, DropsAClientWhoseLineIsTooLong) {
    auto client = Client();
    auto other = Client();
    client->write("f\n" + QByteArray(RigctlServer::kMaxLine + 1, 'x'));
    EXPECT_TRUE(Closed(*client));
    other->write("f\n");
    EXPECT_EQ(Lines(*other, 1), QByteArray("echo:f\n"));
    // A line of exactly the limit is still a line.
    auto fits = Client();
    fits->write(QByteArray(RigctlServer::kMaxLine, 'y') + '\n');
    EXPECT_EQ(Lines(*fits, 1).size(), RigctlServer::kMaxLine + 6);
}

TEST_F(ServerTest, BadBytesStayWithinTheirLine) {
    auto client = Client();
    client->write(QByteArray("f\0\xff\x80 x\nF 1\n", 11));
    const QByteArray answer = Lines(*client, 2);
    EXPECT_EQ(answer, QByteArray("echo:f\0\xff\x80 x\necho:F 1\n", 21));
}

// The start of a line that arrives apart from its end is kept until the end comes.
TEST_F(ServerTest, JoinsALineSentInTwoParts) {
    auto client = Client();
    client->write("\\chk_");
    client->flush();
    QTest::qWait(300);
    EXPECT_TRUE(order.empty());
    client->write("vfo\n");
    EXPECT_EQ(Lines(*client, 1), QByteArray("echo:\\chk_vfo\n"));
    EXPECT_EQ(order, std::vector<QByteArray>{"\\chk_vfo"});
}

// One client's flood waits mostly in its own socket: another client's line, sent after the
// flood, runs after at most the flooder's share of the queue.
TEST_F(ServerTest, AFloodingClientGetsNoMoreThanItsShareOfTheQueue) {
    auto a = Client();
    auto b = Client();
    during = [&](QByteArrayView line) {
        if (line != "slow")
            return;
        QByteArray flood;
        for (int i = 1; i <= 100; ++i)
            flood += "a" + QByteArray::number(i) + '\n';
        a->write(flood);
        a->flush();
        QTest::qWait(150);
        b->write("b\n");
        b->flush();
        QTest::qWait(150);
    };
    auto c = Client();
    c->write("slow\n");
    EXPECT_EQ(Lines(*b, 1), QByteArray("echo:b\n"));
    EXPECT_EQ(Lines(*a, 100).count('\n'), 100);
    const auto at = [&](const QByteArray& line) {
        return std::find(order.begin(), order.end(), line) - order.begin();
    };
    ASSERT_LT(at("a34"), static_cast<long>(order.size()));
    EXPECT_LT(at("b"), at("a34"));
}

// A browser's request ends the connection at once and unanswered; what it sent after the
// request line, even in the same segment, never runs; the client's own earlier lines are
// answered; other clients go on.
TEST_F(ServerTest, ClosesAClientThatSendsAnHttpRequest) {
    QSignalSpy refused(&server, &RigctlServer::BrowserRefused);
    auto other = Client();
    auto browser = Client();
    browser->write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nF 144100000\n");
    EXPECT_TRUE(Closed(*browser));
    EXPECT_TRUE(order.empty());

    auto header = Client();
    header->write("f\nHost: 127.0.0.1:4532\r\nE 2\n");
    EXPECT_EQ(Lines(*header, 2), QByteArray("echo:f\n"));
    EXPECT_TRUE(Closed(*header));
    EXPECT_EQ(order, std::vector<QByteArray>{"f"});

    other->write("v\n");
    EXPECT_EQ(Lines(*other, 1), QByteArray("echo:v\n"));
    // Said once, with the address, however often it happens within a minute.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.front().front().toString(), QStringLiteral("127.0.0.1"));
}

TEST(HttpLine, TellsBrowserLinesFromCommands) {
    for (const char* line :
         {"POST / HTTP/1.1", "GET /favicon.ico HTTP/1.1\r", "OPTIONS * HTTP/1.0", "PUT /x HTTP/1.9",
          "HEAD / HTTP/1.1", "DELETE / HTTP/1.1", "PATCH / HTTP/1.1", "CONNECT a:1 HTTP/1.1",
          "TRACE / HTTP/1.1", "Host: 127.0.0.1:4532", "host:127.0.0.1", "Origin: null",
          "Sec-Fetch-Mode: no-cors", "  Content-Type: text/plain", "X-Custom_Name.1~:"})
        EXPECT_TRUE(net::IsHttpLine(line)) << line;
    for (const char* line :
         {"f", "F 145500000", "+\\get_freq", "\\dump_state", "M FM 0", "G FROM_VFO", "", ":x",
          "GET / HTTP/2", "GET /", "post / HTTP/1.1", "GET / HTTP/1.1 x", "POST / HTTPS/1.1",
          "\\get_lock_mode", "E 3", "q", "Host : x", "F:144"})
        EXPECT_EQ(net::IsHttpLine(line), QByteArrayView(line) == "F:144") << line;
}

// A client's lock holds for the other clients too, as rigctld keeps it for the rig.
TEST_F(ServerWithProtocol, LockModeIsSharedByAllClients) {
    auto ask = [](QTcpSocket& client, const QByteArray& line, int lines) {
        client.write(line + '\n');
        QByteArray answer;
        (void)QTest::qWaitFor(
            [&] {
                answer += client.readAll();
                return answer.count('\n') >= lines;
            },
            3000);
        return answer;
    };
    QTcpSocket a, b;
    for (QTcpSocket* client : {&a, &b}) {
        client->connectToHost(QHostAddress::LocalHost, server.ServerPort());
        ASSERT_TRUE(client->waitForConnected(2000));
    }
    EXPECT_EQ(ask(a, "\\set_lock_mode 1", 1), QByteArray("RPRT 0\n"));
    EXPECT_EQ(ask(b, "\\get_lock_mode", 2), QByteArray("1\nRPRT 0\n"));
    EXPECT_EQ(ask(b, "M USB 2400", 1), QByteArray("RPRT 0\n"));
    a.disconnectFromHost();
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, server.ServerPort());
    ASSERT_TRUE(c.waitForConnected(2000));
    EXPECT_EQ(ask(c, "\\get_lock_mode", 2), QByteArray("1\nRPRT 0\n"));
}

TEST(ListenSpec, ParsesPortsAndAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        quint16 port;
    };
    const Case cases[] = {
        {"4532", true, "127.0.0.1", 4532},
        {"0.0.0.0:4532", true, "0.0.0.0", 4532},
        {"192.168.1.5:1", true, "192.168.1.5", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"[::]:4532", true, "::", 4532},
        {"0", false, "", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {"+4532", false, "", 0},
        {"abc", false, "", 0},
        {"", false, "", 0},
        {"localhost:4532", false, "", 0},
        {"::1:4532", false, "", 0},
        {"[::1]4532", false, "", 0},
        {"1.2.3.4:", false, "", 0},
    };
    for (const Case& c : cases) {
        QHostAddress address;
        quint16 port = 0;
        EXPECT_EQ(net::ParseListenSpec(QLatin1String(c.text), address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, QHostAddress(QLatin1String(c.address))) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

} // namespace
