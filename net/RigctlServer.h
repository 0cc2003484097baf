#pragma once

#include "net/CommandQueue.h"
#include "net/ConnectionSlots.h"
#include "net/RigctlProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

class QTcpServer;
class QTcpSocket;

namespace net {

// The rigctld server: accepts clients on one address and runs their command lines one at a
// time, in the order they arrived, on the thread it lives on (the window's). Each line gets
// its one answer, in order, written whole in one go (gpredict reads each answer with a single
// recv) and without waiting: a slow or dead client holds up no one else, and is dropped once
// it stops reading. Limits keep a misbehaving client from costing memory: at most kMaxClients
// at once and kMaxPerAddress from one address, lines of at most kMaxLine bytes, at most
// kMaxUnread bytes of answers waiting to be read, at most 32 lines of one client waiting in
// the queue. Hamlib's clients poll all the time: when every place is taken, a newcomer takes
// the place of the client that has been quiet longest, and one that sent a line within
// kPollingMs is never pushed out.
//
// Any web page the user opens can make the browser send bytes to a loopback port, as the body
// of an HTTP request. So a line that only a browser sends (an HTTP request line or header)
// ends its connection at once and unanswered: nothing the client sent after it runs, while its
// earlier lines keep their answers.
class RigctlServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 16;
    static constexpr int kMaxPerAddress = 8;
    static constexpr qint64 kPollingMs = 20 * 1000;
    static constexpr int kMaxLine = 1024;
    static constexpr qint64 kMaxUnread = 64 * 1024;

    using Answerer = std::function<RigctlReply(QByteArrayView line)>;

    // Commands run through `queue`, shared with the program's other network faces; without
    // one the server keeps a queue of its own.
    explicit RigctlServer(Answerer answer, CommandQueue* queue = nullptr,
                          QObject* parent = nullptr);
    ~RigctlServer() override;

    // False when the address cannot be bound; error then holds the cause.
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    void Close();
    bool IsListening() const;
    // "127.0.0.1:4532", "[::1]:4532"; empty while not listening.
    QString Endpoint() const;
    quint16 ServerPort() const;
    int ClientCount() const { return static_cast<int>(mSessions.size()); }

signals:
    // A client was closed for sending an HTTP request; said at most once a minute, with the
    // client's address.
    void BrowserRefused(const QString& peer);

private:
    struct Session {
        QPointer<QTcpSocket> socket;
        QByteArray partial;
        int queued = 0;
        // Said goodbye ("q"): no further line of it runs.
        bool closing = false;
        // Sent an HTTP request: nothing more is read from it, and it is closed once the
        // lines it sent before are answered.
        bool refused = false;
    };
    void Accept();
    void Pump(quint64 id);
    void Answer(quint64 id, const QByteArray& line);
    void Drop(quint64 id);
    void Refuse(quint64 id);

    Answerer mAnswer;
    QTcpServer* mServer = nullptr;
    std::map<quint64, Session> mSessions;
    ConnectionSlots mSlots;
    CommandQueue mOwnQueue;
    CommandQueue& mQueue;
    quint64 mNextId = 1;
    QElapsedTimer mLastRefusalReport;
};

// An address and port as --listen takes them: "127.0.0.1:4532", "[::1]:4532".
QString EndpointText(const QHostAddress& address, quint16 port);

// "[ADDRESS:]PORT" as given to --listen: a bare port listens on 127.0.0.1; an IPv6 address
// goes in brackets ("[::1]:4532"). False for anything else, or port 0 / above 65535.
bool ParseListenSpec(const QString& text, QHostAddress& address, quint16& port);

} // namespace net
