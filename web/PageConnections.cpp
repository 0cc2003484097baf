#include "web/PageConnections.h"

#include "web/ClientFrames.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace web {

namespace {

constexpr char kDeadlineName[] = "velmo-deadline";

QTimer* Deadline(QTcpSocket* socket) {
    return socket->findChild<QTimer*>(QLatin1String(kDeadlineName));
}

} // namespace

PageConnections::PageConnections(QObject* parent) : QObject(parent) {}

// The time within which it must say what it wants starts now. Over HTTPS the handshake starts
// only now, so that it is bounded as everything after it is.
bool PageConnections::Admit(QTcpSocket* socket) {
    if (!mSlots.Take(socket))
        return false;
    kBounds.Apply(socket);
    auto* deadline = new QTimer(socket);
    deadline->setObjectName(QLatin1String(kDeadlineName));
    deadline->setSingleShot(true);
    deadline->setInterval(kHeadMs);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    deadline->start();
    // Connected before Qt's reader, so it sees a request's first bytes: a login form on its
    // way is an access being proved. Whatever it sends makes it the last of its standing to
    // be let go.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        mSlots.Heard(socket);
        if (!socket->isTransactionStarted() && socket->peek(16).startsWith("POST /anmelden"))
            mSlots.SetStanding(socket, net::ConnectionSlots::Standing::Proving);
    });
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        tls->startServerEncryption();
    return true;
}

bool PageConnections::Request(QTcpSocket* socket) {
    // Answers the client does not read stay here; a client that goes on asking regardless is
    // closed rather than fed.
    if (kBounds.Exceeded(socket->bytesToWrite())) {
        // Qt has queued the reading of the next request already; it finds nothing to read.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->abort();
        return false;
    }
    if (QTimer* deadline = Deadline(socket))
        deadline->start();
    return true;
}

void PageConnections::Upgrading(QTcpSocket* socket, bool proving) {
    // Its access is on the way: a stranger's idle connection must not push it out.
    if (proving)
        mSlots.SetStanding(socket, net::ConnectionSlots::Standing::Proving);
    mUpgrading.emplace_back(socket);
    // Qt makes the WebSocket from a call it queues after this one, so the frames are looked
    // at before Qt's WebSocket reads them.
    QMetaObject::invokeMethod(
        this, [this, line = QPointer<QTcpSocket>(socket)] { WatchFrames(line); },
        Qt::QueuedConnection);
}

// A frame that is not masked ends the connection before Qt reads it.
void PageConnections::WatchFrames(const QPointer<QTcpSocket>& line) {
    if (!line)
        return;
    auto frames = std::make_shared<ClientFrames>();
    connect(line, &QTcpSocket::readyRead, this, [socket = line.data(), frames] {
        if (frames->Look(socket->peek(socket->bytesAvailable())) < 0)
            socket->abort();
    });
}

QTcpSocket* PageConnections::Line(const QWebSocket& socket) {
    QTcpSocket* line = nullptr;
    std::erase_if(mUpgrading, [&](const QPointer<QTcpSocket>& candidate) {
        if (!candidate)
            return true;
        if (line || candidate->peerPort() != socket.peerPort() ||
            candidate->peerAddress() != socket.peerAddress())
            return false;
        line = candidate;
        return true;
    });
    return line;
}

void PageConnections::Keep(QTcpSocket* socket) {
    if (!socket)
        return;
    delete Deadline(socket);
    mSlots.SetStanding(socket, net::ConnectionSlots::Standing::Kept);
}

// The close goes out after what waits before it; a page that does not read it would keep all
// of that here for good.
void PageConnections::Closing(QTcpSocket* socket) {
    if (socket)
        QTimer::singleShot(kHeadMs, socket, [socket] { socket->abort(); });
}

int PageConnections::Count() {
    return mSlots.Count();
}

} // namespace web
