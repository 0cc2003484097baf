// The page's server in its parts, each alone: the connections' places and deadlines, one
// page's WebSocket, and the commands and state. The server as a whole is web_page_test's.
#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "support/FakeStation.h"
#include "web/PageConnections.h"
#include "web/PageSocket.h"
#include "web/PageUnit.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using web::PageConnections;
using web::PageSocket;
using web::PageUnit;

bool Cut(QTcpSocket& client, int timeoutMs = 3000) {
    return QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; },
                           timeoutMs);
}

// --- the connections ----------------------------------------------------------------------

// Connections from one address, each admitted as the page's listener admits it.
class PageConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this] {
            while (QTcpSocket* socket = listener.nextPendingConnection()) {
                if (connections.Admit(socket))
                    admitted.push_back(socket);
                else
                    socket->abort();
            }
        });
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    }

    // A new client, and its connection as the server holds it.
    QTcpSocket* Connect() {
        clients.push_back(std::make_unique<QTcpSocket>());
        const size_t before = admitted.size();
        clients.back()->connectToHost(QHostAddress::LocalHost, listener.serverPort());
        EXPECT_TRUE(QTest::qWaitFor([&] { return admitted.size() > before; }, 3000));
        return admitted.size() > before ? admitted.back() : nullptr;
    }

    QTcpServer listener;
    PageConnections connections;
    std::vector<QTcpSocket*> admitted;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
};

TEST_F(PageConnectionsTest, ANewcomerPushesOutTheIdleOneQuietLongestAndTheDeadlineCutsTheRest) {
    // A page, one proving its access, and idle ones up to the address's share.
    connections.Keep(Connect());
    connections.Upgrading(Connect(), true);
    for (int i = 2; i < PageConnections::kMaxPerAddress + 1; ++i)
        ASSERT_TRUE(Connect());
    ASSERT_EQ(connections.Count(), PageConnections::kMaxPerAddress + 1);
    // The fourth has said something since the third and the fifth came.
    QTest::qWait(5);
    clients[3]->write("G");
    ASSERT_TRUE(QTest::qWaitFor([&] { return admitted[3]->bytesAvailable() > 0; }, 3000));

    ASSERT_TRUE(Connect());
    EXPECT_TRUE(Cut(*clients[2]));
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(Cut(*clients[4]));
    for (int kept : {0, 1, 3, 5})
        EXPECT_EQ(clients[kept]->state(), QAbstractSocket::ConnectedState) << kept;
    EXPECT_EQ(connections.Count(), PageConnections::kMaxPerAddress + 1);

    // Who has not said what it wants within the time is cut, the page is not.
    EXPECT_TRUE(Cut(*clients[3], PageConnections::kHeadMs + 2000));
    EXPECT_TRUE(Cut(*clients[1], 1000));
    EXPECT_EQ(clients[0]->state(), QAbstractSocket::ConnectedState);
    // A cut connection leaves its place when its socket's end has come round the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connections.Count() == 1; }, 3000))
        << connections.Count();
}

// --- one page's WebSocket -----------------------------------------------------------------

// A page's socket on a WebSocket server of its own, with a stand-in for the access check.
class PageSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost)); }
    void TearDown() override { delete page; }

    // Opens a client and wraps the server's side of it.
    void Open(bool proven, net::SocketBounds bounds = PageConnections::kBounds) {
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 3000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return client.state() == QAbstractSocket::ConnectedState; }, 3000));
        page = new PageSocket(server.nextPendingConnection(), nullptr, bounds, proven,
                              [this](const QByteArray& access, const QString&) {
                                  shown << access;
                                  return access == "richtig" ? QString()
                                                             : QStringLiteral("Zugang abgelehnt");
                              });
        QObject::connect(&client, &QWebSocket::textMessageReceived, &client,
                         [this](const QString& message) { received << message; });
        gone = std::make_unique<QSignalSpy>(page, &PageSocket::Gone);
        proved = std::make_unique<QSignalSpy>(page, &PageSocket::Proven);
        commands = std::make_unique<QSignalSpy>(page, &PageSocket::Command);
        page->Open();
    }
    QString Closed() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return client.state() == QAbstractSocket::UnconnectedState; }, 3000));
        return client.closeReason();
    }

    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket client;
    PageSocket* page = nullptr;
    QList<QByteArray> shown;
    QStringList received;
    std::unique_ptr<QSignalSpy> gone, proved, commands;
};

TEST_F(PageSocketTest, WhatWaitsPastItsBoundClosesThePage) {
    // The server's frame of a 4096-byte text: two bytes of header and two of length.
    const QByteArray message(4096, 'x');
    constexpr qint64 kFrame = 4096 + 4;
    Open(true, net::SocketBounds{0, 3 * kFrame});
    // Nothing leaves before the event loop turns: what is sent waits, all of it.
    for (int i = 0; i < 3; ++i)
        page->Send(message);
    EXPECT_EQ(gone->count(), 0);
    page->Send(message);
    ASSERT_EQ(gone->count(), 1);
    EXPECT_TRUE(gone->first().first().toBool());
    // Closed, it sends nothing more.
    page->Send(message);
    EXPECT_EQ(gone->count(), 1);
    Closed();
}

TEST_F(PageSocketTest, InTokenModeTheFirstMessageMustBeAnAccessThatTheCheckTakes) {
    struct Case {
        const char* first;
        const char* reason;
        bool shown;
    };
    const Case cases[] = {
        {R"({"befehl":"info"})", "Ungültige Nachricht", false},
        {R"({"befehl":"zugang","zugang":"falsch"})", "Zugang abgelehnt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Open(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 3000));
        EXPECT_EQ(received.takeFirst(), QStringLiteral(R"({"art":"anmelden"})"));
        client.sendTextMessage(QString::fromUtf8(c.first));
        EXPECT_EQ(Closed(), QString::fromUtf8(c.reason));
        EXPECT_EQ(shown.size(), c.shown ? 1 : 0);
        EXPECT_EQ(proved->count(), 0);
        EXPECT_EQ(gone->count(), 1);
        shown.clear();
        delete page;
        page = nullptr;
    }

    Open(false);
    client.sendBinaryMessage("zugang");
    EXPECT_EQ(Closed(), QStringLiteral("Ungültige Nachricht"));
    delete page;
    page = nullptr;

    Open(false);
    client.sendTextMessage(QStringLiteral(R"({"befehl":"zugang","zugang":"richtig"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return proved->count() == 1; }, 3000));
    client.sendTextMessage(QStringLiteral(R"({"id":7,"befehl":"kanal","kanal":3})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands->count() == 1; }, 3000));
    const auto command = commands->first().first().value<web::PageCommand>();
    EXPECT_EQ(command.kind, web::PageCommand::Kind::Kanal);
    EXPECT_EQ(command.value, 3);
    EXPECT_EQ(gone->count(), 0);
}

// --- the commands and the state -----------------------------------------------------------

class PageUnitTest : public ::testing::Test {
protected:
    web::PageCommand Info(qint64 id) {
        web::PageCommand command;
        command.kind = web::PageCommand::Kind::Info;
        command.id = id;
        return command;
    }

    RadioUnit unit;
    FakeStation station;
    net::CommandQueue queue;
    bool watched = true;
    PageUnit face{unit, station, queue, [this] { return watched; }};
    QSignalSpy answers{&face, &PageUnit::Answered};
    QSignalSpy states{&face, &PageUnit::StateChanged};
};

TEST_F(PageUnitTest, APageHasAtMostItsShareWaitingAndOneThatWentIsNotAnswered) {
    station.busy = true;
    EXPECT_TRUE(face.Take(1, Info(1)));
    ASSERT_EQ(answers.count(), 1);
    EXPECT_TRUE(answers.takeFirst().at(1).toByteArray().contains(R"("fehler":"belegt")"));
    station.busy = false;

    for (int i = 0; i < PageUnit::kMaxWaiting; ++i)
        EXPECT_TRUE(face.Take(1, Info(i)));
    EXPECT_FALSE(face.Take(1, Info(99)));
    EXPECT_TRUE(face.Take(2, Info(100)));
    face.Take(3, Info(200));
    face.Forget(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.Empty(); }, 3000));
    QList<quint64> pages;
    for (const QList<QVariant>& answer : answers)
        pages << answer.at(0).value<quint64>();
    EXPECT_EQ(pages.count(1), PageUnit::kMaxWaiting);
    EXPECT_EQ(pages.count(2), 1);
    EXPECT_EQ(pages.count(3), 0);
    // Its share is free again once its commands have run.
    EXPECT_TRUE(face.Take(1, Info(300)));
}

// A change while no page watches is not the last state said: the next page is told the state
// it comes back to.
TEST_F(PageUnitTest, TheStateIsSaidAtEachChangeAndGoesStaleWithNobodyToTell) {
    unit.SetChannel(5);
    ASSERT_TRUE(states.wait(1000));
    const QByteArray atFive = states.takeFirst().first().toByteArray();
    EXPECT_TRUE(atFive.contains(R"("kanal":5)"));
    EXPECT_EQ(atFive, face.State());

    watched = false;
    unit.SetChannel(6);
    QTest::qWait(50);
    EXPECT_EQ(states.count(), 0);
    // A page comes, and is given the state at channel 6; the unit goes back to 5.
    watched = true;
    unit.SetChannel(5);
    ASSERT_TRUE(states.wait(1000));
    EXPECT_EQ(states.takeFirst().first().toByteArray(), atFive);
}

} // namespace
