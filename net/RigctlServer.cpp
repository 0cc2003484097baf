#include "net/RigctlServer.h"

#include "net/PacedListener.h"
#include "net/SocketBounds.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace net {

namespace {
// More lines than this from one client wait in its socket, not in the queue: the kernel
// then holds the client back instead of our memory growing.
constexpr int kMaxQueuedPerClient = 32;
// What Qt reads ahead from one client's socket, and what may wait for it to read.
constexpr qint64 kReadAhead = 4 * RigctlServer::kMaxLine;
constexpr SocketBounds kBounds{kReadAhead, RigctlServer::kMaxUnread};
// A page that keeps trying must not fill the log.
constexpr qint64 kRefusalReportMs = 60 * 1000;

} // namespace

RigctlServer::RigctlServer(Answerer answer, CommandQueue* queue, QObject* parent)
    : QObject(parent), mAnswer(std::move(answer)),
      mServer(new PacedListener<QTcpServer>(
          this, [this](QTcpSocket* socket) { return mSlots.Take(socket); })),
      mSlots({kMaxClients, kMaxPerAddress, true, kPollingMs}), mQueue(queue ? *queue : mOwnQueue) {
    mServer->setMaxPendingConnections(kMaxClients);
    mSlots.OnPushedOut([this](QTcpSocket* socket) {
        for (const auto& [id, session] : mSessions) {
            if (session.socket == socket) {
                Drop(id);
                return;
            }
        }
        socket->abort();
    });
    connect(mServer, &QTcpServer::newConnection, this, &RigctlServer::Accept);
}

RigctlServer::~RigctlServer() {
    Close();
}

bool RigctlServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    Close();
    if (mServer->listen(address, port))
        return true;
    error = mServer->errorString();
    return false;
}

void RigctlServer::Close() {
    mServer->close();
    while (!mSessions.empty())
        Drop(mSessions.begin()->first);
    mQueue.Forget(this);
}

bool RigctlServer::IsListening() const {
    return mServer->isListening();
}

quint16 RigctlServer::ServerPort() const {
    return mServer->serverPort();
}

QString RigctlServer::Endpoint() const {
    if (!mServer->isListening())
        return QString();
    return EndpointText(mServer->serverAddress(), mServer->serverPort());
}

void RigctlServer::Accept() {
    // The listener has given each one its place already.
    while (QTcpSocket* socket = mServer->nextPendingConnection()) {
        const quint64 id = mNextId++;
        socket->setParent(this);
        kBounds.Apply(socket);
        mSessions[id].socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            Pump(id);
            mQueue.Run();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { Drop(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { Drop(id); });
    }
}

// Moves the client's complete lines into the queue, as far as its share allows.
void RigctlServer::Pump(quint64 id) {
    auto it = mSessions.find(id);
    if (it == mSessions.end())
        return;
    Session& session = it->second;
    if (session.closing || session.refused || !session.socket)
        return;
    for (;;) {
        if (session.queued >= kMaxQueuedPerClient)
            return;
        const qsizetype end = session.partial.indexOf('\n');
        if (end < 0) {
            if (session.partial.size() > kMaxLine) {
                Drop(id);
                return;
            }
            if (session.socket->bytesAvailable() == 0)
                return;
            session.partial += session.socket->read(kReadAhead);
            continue;
        }
        if (end > kMaxLine) {
            Drop(id);
            return;
        }
        QByteArray line = session.partial.left(end);
        session.partial.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (IsHttpLine(line)) {
            Refuse(id);
            return;
        }
        mSlots.Heard(session.socket);
        ++session.queued;
        mQueue.Push(this, id, [this, id, line = std::move(line)] { Answer(id, line); });
    }
}

void RigctlServer::Answer(quint64 id, const QByteArray& line) {
    auto it = mSessions.find(id);
    if (it == mSessions.end())
        return;
    --it->second.queued;
    if (it->second.closing)
        return;
    const RigctlReply reply = mAnswer(line);
    // The command may have taken long; the client may be gone by now.
    it = mSessions.find(id);
    if (it == mSessions.end() || !it->second.socket)
        return;
    QTcpSocket* socket = it->second.socket;
    // One write, so that the answer leaves whole.
    socket->write(reply.text);
    socket->flush();
    if (kBounds.Exceeded(socket->bytesToWrite())) {
        Drop(id);
        return;
    }
    if (reply.close || (it->second.refused && it->second.queued == 0)) {
        it->second.closing = true;
        socket->disconnectFromHost();
        return;
    }
    Pump(id);
}

// Reads nothing more from the client; it is closed as soon as the lines it sent before are
// answered, at once when there are none.
void RigctlServer::Refuse(quint64 id) {
    Session& session = mSessions.at(id);
    const QString peer = session.socket ? session.socket->peerAddress().toString() : QString();
    session.refused = true;
    session.partial.clear();
    if (session.queued == 0)
        Drop(id);
    if (!mLastRefusalReport.isValid() || mLastRefusalReport.hasExpired(kRefusalReportMs)) {
        mLastRefusalReport.start();
        emit BrowserRefused(peer);
    }
}

void RigctlServer::Drop(quint64 id) {
    auto it = mSessions.find(id);
    if (it == mSessions.end())
        return;
    QPointer<QTcpSocket> socket = it->second.socket;
    mSessions.erase(it);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QString EndpointText(const QHostAddress& address, quint16 port) {
    const QString pattern = address.protocol() == QAbstractSocket::IPv6Protocol
                                ? QStringLiteral("[%1]:%2")
                                : QStringLiteral("%1:%2");
    return pattern.arg(address.toString()).arg(port);
}

bool ParseListenSpec(const QString& text, QHostAddress& address, quint16& port) {
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.contains(QLatin1Char(':')))
            return false; // an IPv6 address without brackets
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    if (!ok || number == 0 || number > 65535 || portText.startsWith(QLatin1Char('+')))
        return false;
    QHostAddress parsed;
    if (!parsed.setAddress(host))
        return false;
    address = parsed;
    port = static_cast<quint16>(number);
    return true;
}

} // namespace net
