#pragma once

#include <QHttpServerResponder>
#include <QObject>

#include <functional>

class QHttpServerRequest;
class QTcpSocket;

namespace web {

class PageGate;

// The page's HTTP side: its files (compiled in), the login form, and the refusals of
// whatever else comes. A request must name the station in its Host header, and a login form
// or a WebSocket's handshake must come from the page's own origin (PageGate). A login that
// the brake holds back is answered, and its connection closed, once the hold is over.
class PageHttp : public QObject {
    Q_OBJECT
public:
    // Qt's server makes the responder for a request on a connection.
    using Responders = std::function<QHttpServerResponder(const QHttpServerRequest&, QTcpSocket*)>;

    PageHttp(PageGate& gate, Responders responders, QObject* parent = nullptr);

    static bool IsUpgrade(const QHttpServerRequest& request);

    // Answers a request. A WebSocket's handshake is refused here or let through, and then
    // answered by Qt; `room` says whether one more page fits. False for a handshake refused,
    // which Qt then hands to nobody.
    bool Take(const QHttpServerRequest& request, QTcpSocket* socket, bool room);

private:
    bool Handle(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade, bool room);
    bool Upgrade(const QHttpServerRequest& request, QTcpSocket* socket, bool room);
    void Login(const QHttpServerRequest& request, QTcpSocket* socket);
    void Answer(const QHttpServerRequest& request, QTcpSocket* socket, const QString& given,
                bool held);
    void Serve(const QHttpServerRequest& request, QTcpSocket* socket);

    PageGate& mGate;
    Responders mResponders;
};

} // namespace web
