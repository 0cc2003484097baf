#pragma once

#include "net/RigctlProtocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>

class QTcpServer;
class QTcpSocket;

namespace net {

// The rigctld server: accepts clients on one address and runs their command lines one at a
// time, in the order they arrived, on the thread it lives on (the window's). Each line gets
// its one answer, in order, written without waiting: a slow or dead client holds up no one
// else, and is dropped once it stops reading. Limits keep a misbehaving client from costing
// memory: at most kMaxClients at once, lines of at most kMaxLine bytes, at most kMaxUnread
// bytes of answers waiting to be read.
class RigctlServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 16;
    static constexpr int kMaxLine = 1024;
    static constexpr qint64 kMaxUnread = 64 * 1024;

    using Answerer = std::function<RigctlReply(QByteArrayView line)>;

    explicit RigctlServer(Answerer answer, QObject* parent = nullptr);
    ~RigctlServer() override;

    // False when the address cannot be bound; error then holds the cause.
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    void Close();
    bool IsListening() const;
    // "127.0.0.1:4532", "[::1]:4532"; empty while not listening.
    QString Endpoint() const;
    quint16 ServerPort() const;
    int ClientCount() const { return static_cast<int>(mSessions.size()); }

private:
    struct Session {
        QPointer<QTcpSocket> socket;
        QByteArray partial;
        int queued = 0;
        bool closing = false;
    };
    struct Pending {
        quint64 session;
        QByteArray line;
    };

    void Accept();
    void Pump(quint64 id);
    void Drain();
    void Drop(quint64 id);

    Answerer mAnswer;
    QTcpServer* mServer = nullptr;
    std::map<quint64, Session> mSessions;
    std::deque<Pending> mQueue;
    quint64 mNextId = 1;
    bool mDraining = false;
};

// An address and port as --listen takes them: "127.0.0.1:4532", "[::1]:4532".
QString EndpointText(const QHostAddress& address, quint16 port);

// "[ADDRESS:]PORT" as given to --listen: a bare port listens on 127.0.0.1; an IPv6 address
// goes in brackets ("[::1]:4532"). False for anything else, or port 0 / above 65535.
bool ParseListenSpec(const QString& text, QHostAddress& address, quint16& port);

} // namespace net
