#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <vector>

namespace net {

// A listening socket that hands out only a few new connections per turn of the event loop.
//
// Qt accepts in a loop until the kernel has nothing more to give. A client that reopens each
// connection the moment it is turned away or pushed out keeps that loop fed for as long as it
// likes: nothing else runs meanwhile, not the other clients, not the timers, and not the
// deferred deletion of the sockets already closed, which then pile up. Here the connections
// beyond the turn's share wait, accepted but untouched, until the loop has gone round once;
// Qt stops accepting when enough of them wait.
//
// `admit`, when given, decides on each connection as it is handed out; one it refuses, or one
// that closed while it waited, is closed at once and counts towards the share all the same.
template <typename Base> class PacedListener final : public Base {
public:
    static constexpr int kPerTurn = 8;

    explicit PacedListener(QObject* parent, std::function<bool(QTcpSocket*)> admit = {})
        : Base(parent), mAdmit(std::move(admit)) {}

    QTcpSocket* nextPendingConnection() override {
        while (mTaken < kPerTurn) {
            QTcpSocket* socket = Base::nextPendingConnection();
            if (!socket)
                return nullptr;
            if (mTaken++ == 0)
                QTimer::singleShot(0, this, &PacedListener::NextTurn);
            // One that waited may have been read from, or closed, with no one listening yet.
            if (socket->state() == QAbstractSocket::ConnectedState &&
                (!mAdmit || mAdmit(socket))) {
                if (socket->bytesAvailable() > 0)
                    QMetaObject::invokeMethod(socket, &QAbstractSocket::readyRead,
                                              Qt::QueuedConnection);
                return socket;
            }
            socket->abort();
            socket->deleteLater();
        }
        return nullptr;
    }

private:
    // Offers the connections that waited once more, each announced as if just accepted.
    void NextTurn() {
        mTaken = 0;
        std::vector<QTcpSocket*> waiting;
        while (QTcpSocket* socket = Base::nextPendingConnection())
            waiting.push_back(socket);
        for (QTcpSocket* socket : waiting)
            this->addPendingConnection(socket);
        if (!waiting.empty())
            emit this->newConnection();
    }

    std::function<bool(QTcpSocket*)> mAdmit;
    int mTaken = 0;
};

} // namespace net
