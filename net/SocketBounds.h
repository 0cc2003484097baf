#pragma once

#include <QAbstractSocket>
#include <QVariant>
#include <QtGlobal>

namespace net {

// What one connection may hold of ours, in and out, from the moment it is accepted: the rule
// both the rigctld server and the page keep for a client that sends too much or stops
// reading.
struct SocketBounds {
    // What Qt reads ahead of what the server has taken.
    qint64 readAhead = 0;
    // What may wait to be sent to a client that does not read; past it, the client is closed.
    qint64 maxUnsent = 0;

    void Apply(QAbstractSocket* socket) const {
        // Answers are short and come back to back: held for the client's late
        // acknowledgement, the second would wait some 40 ms.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(readAhead);
        // Keeps what the kernel holds for a client that stops reading near our own limit, so
        // that such a client is noticed soon.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                static_cast<int>(maxUnsent / 4));
    }
    bool Exceeded(qint64 unsent) const { return unsent > maxUnsent; }
};

} // namespace net
