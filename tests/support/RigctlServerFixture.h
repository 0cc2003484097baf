#pragma once

#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "support/FakeStation.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The server with a stand-in for the protocol: it answers "echo:<line>", closes on "q", and
// lets a test look inside a command while it runs.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
    }

    // A client from 127.0.0.1, or from another loopback address of our choosing.
    std::unique_ptr<QTcpSocket> Client(const QString& from = QString()) {
        auto socket = std::make_unique<QTcpSocket>();
        if (!from.isEmpty())
            socket->bind(QHostAddress(from));
        socket->connectToHost(QHostAddress::LocalHost, server.ServerPort());
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    }

    // Waits until the socket has `count` answer lines or is closed; returns what came.
    static QByteArray Lines(QTcpSocket& socket, int count, int timeoutMs = 3000) {
        QByteArray text;
        (void)QTest::qWaitFor(
            [&] {
                text += socket.readAll();
                return text.count('\n') >= count ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        return text;
    }

    static bool Closed(QTcpSocket& socket, int timeoutMs = 3000) {
        return QTest::qWaitFor(
            [&] {
                socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

    std::function<void(QByteArrayView)> during;
    std::vector<QByteArray> order;
    net::RigctlServer server{[this](QByteArrayView line) {
        order.push_back(line.toByteArray());
        if (during)
            during(line);
        return net::RigctlReply{"echo:" + line.toByteArray() + '\n', line == "q"};
    }};
};

// The real protocol behind the server.
class ServerWithProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
    }

    FakeStation station;
    net::RigctlProtocol rigctl{station};
    net::RigctlServer server{[this](QByteArrayView line) { return rigctl.Answer(line); }};
};
