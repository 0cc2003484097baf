#pragma once

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

namespace web {

// Hands out each HTTPS connection as soon as it is accepted, its handshake not yet begun.
//
// Qt's own TLS server hands a connection out only once its handshake is done, and until then
// counts it among the pending ones: a few dozen connections that never finish a handshake
// stop it from accepting anyone, and none of our rules for a connection apply to them. Here
// the connection takes its place among the others at once, and whoever takes it starts the
// handshake, under the same deadline as everything after it.
class TlsListener : public QTcpServer {
public:
    explicit TlsListener(QObject* parent) : QTcpServer(parent) {}

    void SetConfiguration(const QSslConfiguration& configuration) {
        mConfiguration = configuration;
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(mConfiguration);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }

private:
    QSslConfiguration mConfiguration;
};

} // namespace web
