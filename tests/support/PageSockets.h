#pragma once

#include "web/PageServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>

// All that came back on a raw connection until it went quiet or closed.
inline QByteArray ReadAll(QTcpSocket& socket, int quietMs = 300, int timeoutMs = 5000) {
    QByteArray answer;
    QElapsedTimer quiet;
    quiet.start();
    (void)QTest::qWaitFor(
        [&] {
            const QByteArray more = socket.readAll();
            if (!more.isEmpty())
                quiet.restart();
            answer += more;
            return socket.state() == QAbstractSocket::UnconnectedState ||
                   (!answer.isEmpty() && quiet.hasExpired(quietMs));
        },
        timeoutMs);
    return answer;
}

// Requests and pages, raw or as the page's own script makes them, to a server on loopback.
template <class Base> class PageSockets : public Base {
protected:
    void Listen(web::PageServer& server, const QString& token = QString()) {
        server.SetToken(token);
        QString error;
        ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        port = static_cast<quint16>(QUrl(server.Url()).port());
        origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    // A raw request; returns all that came back until the server closed or went quiet.
    QByteArray Request(const QByteArray& request, int quietMs = 400) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(2000));
        socket.write(request);
        return ReadAll(socket, quietMs);
    }

    QByteArray Get(const QByteArray& path, const QByteArray& host, const QByteArray& extra = {}) {
        return Request("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
    }

    QByteArray Host() const { return "127.0.0.1:" + QByteArray::number(port); }

    QByteArray Handshake(const QByteArray& host, const QByteArray& originHeader,
                         const QByteArray& extra = {}) {
        return Request(
            "GET /ws HTTP/1.1\r\nHost: " + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
            (originHeader.isEmpty() ? QByteArray() : "Origin: " + originHeader + "\r\n") + extra +
            "\r\n");
    }

    // A page's socket, opened as the page's own script would; null when refused.
    std::unique_ptr<QWebSocket> Page() {
        auto socket = std::make_unique<QWebSocket>(origin);
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(),
                         [this, s = socket.get()](const QString& text) { received[s] << text; });
        socket->open(request);
        if (!QTest::qWaitFor(
                [&] {
                    return socket->state() == QAbstractSocket::ConnectedState ||
                           socket->state() == QAbstractSocket::UnconnectedState;
                },
                3000) ||
            socket->state() != QAbstractSocket::ConnectedState)
            return nullptr;
        return socket;
    }

    // A page in token mode: told to log in, it shows `access`; returns what came next (the
    // state, or nothing when the socket was closed).
    QJsonObject Prove(QWebSocket* socket, const QByteArray& access) {
        EXPECT_EQ(Next(socket).value(QLatin1String("art")).toString(), QLatin1String("anmelden"));
        socket->sendTextMessage(
            QStringLiteral(R"({"befehl":"zugang","zugang":"%1"})").arg(QString::fromLatin1(access)));
        return Next(socket);
    }

    // How the server closed the socket: its reason, once it is closed.
    QString Closed(QWebSocket* socket, int timeoutMs = 3000) {
        if (!QTest::qWaitFor(
                [&] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs))
            return QStringLiteral("(still open)");
        return socket->closeReason();
    }

    QByteArray PostLogin(const QByteArray& body, const QByteArray& from) {
        return Request("POST /anmelden HTTP/1.1\r\nHost: " + Host() + "\r\nOrigin: " + from +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       body);
    }

    // The access in the page a right login answers with.
    static QByteArray AccessIn(const QByteArray& answer) {
        const QByteArray marker = R"(name="velmo-zugang" content=")";
        const qsizetype start = answer.indexOf(marker);
        if (start < 0)
            return QByteArray();
        const qsizetype from = start + marker.size();
        return answer.mid(from, answer.indexOf('"', from) - from);
    }

    // The next message the page received, as JSON.
    QJsonObject Next(QWebSocket* socket, int timeoutMs = 3000) {
        QStringList& messages = received[socket];
        // A socket the server closed gets no more.
        if (!QTest::qWaitFor(
                [&] {
                    return !messages.isEmpty() ||
                           socket->state() == QAbstractSocket::UnconnectedState;
                },
                timeoutMs) ||
            messages.isEmpty())
            return QJsonObject();
        return QJsonDocument::fromJson(messages.takeFirst().toUtf8()).object();
    }

    // Sends a command and returns its answer, passing over state messages.
    QJsonObject Ask(QWebSocket* socket, const QByteArray& command) {
        socket->sendTextMessage(QString::fromUtf8(command));
        for (;;) {
            const QJsonObject message = Next(socket);
            if (message.isEmpty() ||
                message.value(QLatin1String("art")) == QLatin1String("antwort"))
                return message;
        }
    }

    quint16 port = 0;
    QString origin;
    std::map<QWebSocket*, QStringList> received;
};

