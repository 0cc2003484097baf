#pragma once

#include "net/ConnectionSlots.h"
#include "web/PageAccess.h"
#include "web/PageMessage.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

class QTcpSocket;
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
// Everything that connects is treated as hostile until it has shown otherwise:
// - at most kMaxConnections connections, of which at most kMaxPerAddress per address that
//   are not yet a page, counted from the moment they are accepted (over HTTPS too, before the
//   handshake); a new one takes the place of the one idle longest, never a page, and one
//   that is proving its access (a WebSocket waiting for it, a login form being sent) only
//   when no idle one is left (net::ConnectionSlots);
// - the TLS handshake and a request's head within kHeadMs of the accept, and in token mode
//   the access within kHeadMs of the handshake; a connection idle for as long is closed;
// - at most kMaxPages pages that proved the access; kMaxRequest bytes of a request,
//   kMaxMessage bytes of a message, kMaxWaiting commands of a page waiting, kBurst
//   messages of a page at once and kRatePerSecond after that, text and binary alike;
// - at most kMaxUnsent bytes of answers waiting for a connection that does not read (plain
//   requests, pongs, states); past that it is closed.
class PageServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;
    static constexpr int kMaxConnections = 48;
    static constexpr int kMaxPerAddress = 8;
    static constexpr qint64 kMaxRequest = 16 * 1024;
    static constexpr int kMaxMessage = 4096;
    static constexpr int kMaxWaiting = 32;
    static constexpr int kBurst = 200;
    static constexpr int kRatePerSecond = 100;
    static constexpr int kHeadMs = 5 * 1000;
    static constexpr qint64 kMaxUnsent = 64 * 1024;
    static constexpr int kWrongTokenReportMs = 60 * 1000;

    // `unit` is shown and tuned; `station` runs what talks to the board (the station's own
    // watches a unit that went away).
    PageServer(RadioUnit& unit, net::Station& station, net::CommandQueue& queue,
               QObject* parent = nullptr);
    ~PageServer() override;

    // The token every page must prove; empty for none (loopback). A changed token ends every
    // page, and every access made with the old one is void.
    void SetToken(const QString& token);
    // Names besides its own that the station answers to off loopback ("WebNamen"): a reverse
    // proxy's or a dynamic DNS name, bare or with a port.
    void SetExtraNames(const QStringList& names);
    // HTTPS with the certificate and key in these PEM files; false with a German reason.
    bool SetTls(const QString& certificateFile, const QString& keyFile, QString& error);
    // False when the address cannot be bound; error then holds the cause.
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    // "http://127.0.0.1:8080/"; empty while not listening.
    QString Url() const;
    // Where a phone can open it: each address of the computer the listener covers, and the
    // name the computer announces on the network; empty while not listening.
    QStringList Urls() const;
    bool TokenRequired() const { return !mRules.token.isEmpty(); }
    // Pages that may use the unit (in token mode: that proved the access).
    int PageCount() const;
    // Connections open now, pages included.
    int ConnectionCount();

signals:
    // Wrong tokens or accesses: `count` from `addresses` addresses since the last report, the
    // latest from `last`. Said at once, then at most once every kWrongTokenReportMs.
    void WrongTokens(int count, int addresses, const QString& last);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Page {
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> line;
        bool proven = false;
        int waiting = 0;
        double allowance = kBurst;
        QElapsedTimer refilled;
    };
    bool Admit(QTcpSocket* socket);
    void BecomePage(QTcpSocket* socket);
    bool Handle(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade);
    bool Upgrade(const QHttpServerRequest& request, QTcpSocket* socket);
    void Login(const QHttpServerRequest& request, QTcpSocket* socket);
    void Answer(const QHttpServerRequest& request, QTcpSocket* socket, const QString& given,
                bool held);
    void Serve(const QHttpServerRequest& request, QTcpSocket* socket);
    void AcceptPages();
    void Receive(quint64 id, const QString& message);
    bool Spend(quint64 id);
    void Prove(quint64 id, const QString& message);
    void WatchOutput(quint64 id);
    void WatchFrames(const QPointer<QTcpSocket>& line);
    void Run(quint64 id, const PageCommand& command);
    QString Execute(const PageCommand& command, QString& text);
    void Send(quint64 id, const QByteArray& message);
    void Close(quint64 id, int code, const QString& reason = QString());
    void ScheduleState();
    void SendState();
    QByteArray State() const;
    void NoteWrongToken(const QString& peer);
    void ReportWrongTokens();
    void RefreshAddresses();

    RadioUnit& mUnit;
    net::Station& mStation;
    net::CommandQueue& mQueue;
    AccessRules mRules;
    QStringList mExtraNames;
    QHostAddress mAddress;
    QString mAnnouncedName;
    QElapsedTimer mAddressesRead;
    std::unique_ptr<QSslConfiguration> mTls;
    std::map<quint64, Page> mPages;
    quint64 mNextId = 1;
    net::ConnectionSlots mSlots{{kMaxConnections, kMaxPerAddress, false, 0}};
    // Handshakes accepted whose WebSocket is not yet handed over.
    std::vector<QPointer<QTcpSocket>> mUpgrading;
    GuessThrottle mThrottle;
    QElapsedTimer mClock;
    QTimer mStateTimer;
    QByteArray mLastState;
    QTimer mWrongTokenTimer;
    int mWrongCount = 0;
    QSet<QString> mWrongAddresses;
    QString mWrongLast;
};

} // namespace web
