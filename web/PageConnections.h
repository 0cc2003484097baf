#pragma once

#include "net/ConnectionSlots.h"
#include "net/SocketBounds.h"

#include <QObject>
#include <QPointer>

#include <vector>

class QTcpSocket;
class QWebSocket;

namespace web {

// The page's connections, from the moment each is accepted (over HTTPS too, before the
// handshake) to its end: a place among them (net::ConnectionSlots), what it may hold of ours
// in and out, and the time it has for each step.
//
// - At most kMaxConnections, of which at most kMaxPerAddress per address that are not yet a
//   page; a new one takes the place of the one idle longest, never a page, and one that is
//   proving its access (a WebSocket waiting for it, a login form being sent) only when no
//   idle one is left.
// - The TLS handshake and a request's head within kHeadMs of the accept or of the last
//   answer, and in token mode the access within kHeadMs of the handshake; a page that was
//   closed has as long to take its close.
// - At most kMaxRequest bytes read ahead, and kMaxUnsent bytes of answers waiting for a
//   connection that does not read.
class PageConnections : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 48;
    static constexpr int kMaxPerAddress = 8;
    static constexpr qint64 kMaxRequest = 16 * 1024;
    static constexpr qint64 kMaxUnsent = 64 * 1024;
    static constexpr int kHeadMs = 5 * 1000;
    static constexpr net::SocketBounds kBounds{kMaxRequest, kMaxUnsent};

    explicit PageConnections(QObject* parent = nullptr);

    // A new connection: true when it has its place, its deadline running and (over HTTPS) its
    // handshake begun; false when there is no place (the listener closes it then).
    bool Admit(QTcpSocket* socket);
    // A request has come: false when the connection does not read its answers, which closes
    // it; else its deadline starts anew.
    bool Request(QTcpSocket* socket);
    // A WebSocket's handshake is answered; `proving` when its access is on the way.
    void Upgrading(QTcpSocket* socket, bool proving);
    // The line under a WebSocket Qt has handed over; null when it is not known.
    QTcpSocket* Line(const QWebSocket& socket);
    // The connection is a page: no deadline, and never pushed out.
    void Keep(QTcpSocket* socket);
    // The connection was told it is closed: it is cut if it has not gone within kHeadMs.
    void Closing(QTcpSocket* socket);
    // Connections open now, pages included.
    int Count();

private:
    void WatchFrames(const QPointer<QTcpSocket>& line);

    net::ConnectionSlots mSlots{{kMaxConnections, kMaxPerAddress, false, 0}};
    // Handshakes answered whose WebSocket Qt has not yet handed over.
    std::vector<QPointer<QTcpSocket>> mUpgrading;
};

} // namespace web
