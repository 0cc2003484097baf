#pragma once

#include "web/PageAccess.h"
#include "web/PageMessage.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>

class QWebSocket;
class RadioUnit;
class QSslConfiguration;
namespace net {
class CommandQueue;
class Station;
} // namespace net

namespace web {

// The page: the unit in a browser, on a phone as on a desktop. Serves the page's files
// (compiled in) and a WebSocket per open page, over which the page sends its commands and
// the program sends the unit's state at every change by any face. Commands take their turn
// with the rigctld clients' in the program's one queue; the window's busy state refuses them
// at once, and they never open a box.
//
// Limits keep a hostile client from costing memory or time: at most kMaxPages pages and
// kMaxConnections connections at once, kMaxRequest bytes of a request, kMaxMessage bytes of a
// message, kMaxWaiting commands of a page waiting, kBurst messages of a page at once and
// kRatePerSecond after that. A connection that has not become a page ends after kRequestMs.
class PageServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;
    static constexpr int kMaxConnections = 48;
    static constexpr qint64 kMaxRequest = 16 * 1024;
    static constexpr int kMaxMessage = 4096;
    static constexpr int kMaxWaiting = 32;
    static constexpr int kBurst = 200;
    static constexpr int kRatePerSecond = 100;
    static constexpr int kRequestMs = 30 * 1000;

    // `unit` is shown and tuned; `station` runs what talks to the board (the station's own
    // watches a unit that went away).
    PageServer(RadioUnit& unit, net::Station& station, net::CommandQueue& queue,
               QObject* parent = nullptr);
    ~PageServer() override;

    // The token every request must carry; empty for none (loopback).
    void SetToken(const QString& token) { mRules.token = token; }
    // HTTPS with the certificate and key in these PEM files; false with a German reason.
    bool SetTls(const QString& certificateFile, const QString& keyFile, QString& error);
    // False when the address cannot be bound; error then holds the cause.
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    // "http://127.0.0.1:8080/"; empty while not listening.
    QString Url() const;
    bool TokenRequired() const { return !mRules.token.isEmpty(); }
    int PageCount() const { return static_cast<int>(mPages.size()); }

signals:
    // Wrong tokens from this address are now being slowed down; said once per address and
    // run of failures.
    void GuessingSlowed(const QString& peer);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Page {
        QPointer<QWebSocket> socket;
        int waiting = 0;
        double allowance = kBurst;
        QElapsedTimer refilled;
    };

    bool Upgrade(const QHttpServerRequest& request, QTcpSocket* socket);
    void Login(const QHttpServerRequest& request, QTcpSocket* socket);
    void Serve(const QHttpServerRequest& request, QTcpSocket* socket);
    void AcceptPages();
    void Receive(quint64 id, const QString& message);
    void Run(quint64 id, const PageCommand& command);
    QString Execute(const PageCommand& command, QString& text);
    void Send(quint64 id, const QByteArray& message);
    void Close(quint64 id, int code);
    void ScheduleState();
    void SendState();
    QByteArray State() const;

    RadioUnit& mUnit;
    net::Station& mStation;
    net::CommandQueue& mQueue;
    AccessRules mRules;
    QHostAddress mAddress;
    std::unique_ptr<QSslConfiguration> mTls;
    std::map<quint64, Page> mPages;
    quint64 mNextId = 1;
    // Upgrades accepted whose WebSocket is not yet handed over.
    int mUpgrading = 0;
    std::shared_ptr<int> mConnections = std::make_shared<int>(0);
    GuessThrottle mThrottle;
    QElapsedTimer mClock;
    QTimer mStateTimer;
    QByteArray mLastState;
};

} // namespace web
