#pragma once

#include "audio/AudioFrame.h"
#include "audio/AudioStatus.h"
#include "web/PageConnections.h"
#include "web/PageGate.h"
#include "web/PageHttp.h"
#include "web/PageSocket.h"
#include "web/PageUnit.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QStringList>

#include <map>
#include <memory>

class QTcpSocket;
class RadioUnit;
class QSslConfiguration;
namespace net {
class CommandQueue;
class Station;
} // namespace net

namespace web {

// The page: the unit in a browser, on a phone as on a desktop. Serves the page's files
// (compiled in) and a WebSocket per open page, over which the page sends its commands and
// the program sends the unit's state at every change by any face.
//
// Everything that connects is treated as hostile until it has shown otherwise; the parts
// that keep each rule:
// - who may come in, by name, origin and token, and the brake on guessing (PageGate);
// - the files, the login form and the refusals (PageHttp);
// - the connections' places, bounds and deadlines (PageConnections);
// - each page's WebSocket: its proof, its messages and what waits for it (PageSocket);
// - the commands and the state (PageUnit).
// This server holds them together, and the pages: at most kMaxPages that proved the access.
// The receive audio is given to it frame by frame, from whatever captures it; each page that
// asked to hear it ("hoeren") gets it in its format.
class PageServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;
    static constexpr int kMaxConnections = PageConnections::kMaxConnections;
    static constexpr int kMaxPerAddress = PageConnections::kMaxPerAddress;
    static constexpr qint64 kMaxRequest = PageConnections::kMaxRequest;
    static constexpr int kMaxMessage = PageSocket::kMaxMessage;
    static constexpr int kMaxWaiting = PageUnit::kMaxWaiting;
    static constexpr int kBurst = PageSocket::kBurst;
    static constexpr int kRatePerSecond = PageSocket::kRatePerSecond;
    static constexpr int kHeadMs = PageConnections::kHeadMs;
    static constexpr qint64 kMaxUnsent = PageConnections::kMaxUnsent;
    static constexpr int kWrongTokenReportMs = PageGate::kReportMs;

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
    bool TokenRequired() const { return mGate.TokenRequired(); }
    // Pages that may use the unit (in token mode: that proved the access).
    int PageCount() const;
    // Connections open now, pages included.
    int ConnectionCount();

    // The receive audio's state, for the pages' "ton"; off until said otherwise.
    void SetAudio(const audio::AudioStatus& status);
    // A frame of it, for every proven page that listens.
    void AudioFrame(const audio::SharedFrame& frame);

signals:
    // Wrong tokens or accesses: `count` from `addresses` addresses since the last report, the
    // latest from `last`. Said at once, then at most once every kWrongTokenReportMs.
    void WrongTokens(int count, int addresses, const QString& last);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void AcceptPages();
    QString Prove(const QByteArray& access, const QString& peer);
    void Listen(quint64 id, const PageCommand& command);
    void Send(quint64 id, const QByteArray& message);
    void Close(quint64 id, int code, const QString& reason = QString());

    PageGate mGate;
    PageConnections mConnections;
    PageHttp mHttp;
    PageUnit mUnitFace;
    QHostAddress mAddress;
    QString mAnnouncedName;
    std::unique_ptr<QSslConfiguration> mTls;
    // Every open page, proved or not yet; each a child of this server.
    std::map<quint64, PageSocket*> mPages;
    quint64 mNextId = 1;
};

} // namespace web
