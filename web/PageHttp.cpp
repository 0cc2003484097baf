#include "web/PageHttp.h"

#include "web/PageGate.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <vector>

namespace web {

namespace {

using Status = QHttpServerResponder::StatusCode;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

const QString kFalscherSchluessel = QStringLiteral("Falscher Zugangsschlüssel.");
const QString kZuVieleVersuche =
    QStringLiteral("Zu viele falsche Versuche. Bitte in %1 Sekunden erneut versuchen.");

constexpr char kHoldName[] = "velmo-hold";
constexpr char kLoginPage[] = ":/web/anmelden.html";
constexpr char kLoggedInPage[] = ":/web/angemeldet.html";
// The access cookie of earlier versions carried the token itself to every port of the host;
// a browser that still has it is told to drop it.
constexpr char kOldTokenCookie[] = "velmo_zugang=";

// Every answer: nothing is cached or framed elsewhere, and the browser takes each file as
// what it is said to be. The referrer stays within the page's origin: with none at all,
// the browser sends the login form with "Origin: null", which the login must refuse.
const Headers kCommonHeaders{
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};
// The page runs only its own script and style, and talks only to its own origin.
constexpr char kPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "font-src 'self'; img-src 'self' data:; connect-src 'self'; "
                           "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

struct PageFile {
    const char* path;
    const char* resource;
    const char* type;
};
constexpr PageFile kFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/seite.css", ":/web/seite.css", "text/css; charset=utf-8"},
    {"/seite.js", ":/web/seite.js", "text/javascript; charset=utf-8"},
    {"/ton.js", ":/web/ton.js", "text/javascript; charset=utf-8"},
    {"/ton-worklet.js", ":/web/ton-worklet.js", "text/javascript; charset=utf-8"},
    {"/sevenseg.ttf", ":/web/sevenseg.ttf", "font/ttf"},
    {"/anmelden.js", ":/web/anmelden.js", "text/javascript; charset=utf-8"},
};

QByteArray Resource(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Respond(QHttpServerResponder& responder, Status status, const QByteArray& type,
             const QByteArray& body, const Headers& extra = {}, bool close = false) {
    responder.writeStatusLine(status);
    for (const auto& [key, value] : kCommonHeaders)
        responder.writeHeader(key, value);
    if (!type.isEmpty())
        responder.writeHeader("Content-Type", type);
    for (const auto& [key, value] : extra)
        responder.writeHeader(key, value);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    if (close)
        responder.writeHeader("Connection", "close");
    responder.writeBody(body);
}

// A refusal that says nothing more and ends the connection.
void Refuse(QHttpServerResponder& responder, QTcpSocket* socket, Status status) {
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Length", "0");
    responder.writeHeader("Connection", "close");
    responder.writeBody(QByteArray());
    socket->disconnectFromHost();
}

// "Connection: close, TE": the client wants no further request on this connection.
bool WantsClose(const QHttpServerRequest& request) {
    for (const QByteArray& option : request.value("connection").split(','))
        if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

PageHttp::PageHttp(PageGate& gate, Responders responders, QObject* parent)
    : QObject(parent), mGate(gate), mResponders(std::move(responders)) {}

bool PageHttp::IsUpgrade(const QHttpServerRequest& request) {
    return request.value("connection").toLower().contains("upgrade") &&
           request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

bool PageHttp::Take(const QHttpServerRequest& request, QTcpSocket* socket, bool room) {
    const bool upgrade = IsUpgrade(request);
    const bool handled = Handle(request, socket, upgrade, room);
    // A login held back is answered, and its connection closed, once the hold is over.
    if (socket->findChild<QTimer*>(QLatin1String(kHoldName)))
        return handled;
    if (!upgrade && WantsClose(request)) {
        // Nothing the client sent after it is read, not even a request already here.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    }
    return handled;
}

bool PageHttp::Handle(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade,
                      bool room) {
    QHttpServerResponder responder = mResponders(request, socket);
    if (!mGate.HostAllowed(request.value("host"))) {
        Refuse(responder, socket, Status::MisdirectedRequest);
        return !upgrade;
    }
    if (upgrade)
        return Upgrade(request, socket, room);
    if (request.url().path() == QLatin1String("/anmelden") &&
        request.method() == QHttpServerRequest::Method::Post) {
        Login(request, socket);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        Respond(responder, Status::MethodNotAllowed, QByteArray(), QByteArray(),
                {{"Allow", "GET"}});
        return true;
    }
    Serve(request, socket);
    return true;
}

// A WebSocket only from the page itself: its own origin, and room for one more page. In
// token mode it becomes a page only once it has proved the access.
bool PageHttp::Upgrade(const QHttpServerRequest& request, QTcpSocket* socket, bool room) {
    QHttpServerResponder responder = mResponders(request, socket);
    if (request.url().path() != QLatin1String("/ws") ||
        !mGate.OriginAllowed(request.value("origin"), request.value("host"))) {
        Refuse(responder, socket, Status::Forbidden);
        return false;
    }
    // A client must wait for the handshake's answer before it sends a frame; Qt would pass
    // on such an early frame to nobody.
    if (socket->bytesAvailable() > 0) {
        Refuse(responder, socket, Status::BadRequest);
        return false;
    }
    if (!room) {
        Refuse(responder, socket, Status::ServiceUnavailable);
        return false;
    }
    return true;
}

void PageHttp::Login(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = mResponders(request, socket);
    if (!mGate.TokenRequired()) {
        Respond(responder, Status::SeeOther, QByteArray(), QByteArray(), {{"Location", "/"}});
        return;
    }
    // Another site's form must not even try a token in the user's browser.
    if (!mGate.OriginAllowed(request.value("origin"), request.value("host"))) {
        Refuse(responder, socket, Status::Forbidden);
        return;
    }
    const QUrlQuery form(
        QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QStringList given =
        form.allQueryItemValues(QStringLiteral("schluessel"), QUrl::FullyDecoded);
    // Several tokens in one request would be several guesses for the price of one.
    if (given.size() != 1) {
        Refuse(responder, socket, Status::BadRequest);
        return;
    }
    const qint64 hold = mGate.HoldMs(request.remoteAddress().toString());
    if (hold == 0) {
        Answer(request, socket, given.first(), false);
        return;
    }
    // Held back: nothing more is read from this connection, and the token is looked at and
    // answered only once the hold is over. The request lives as long as its connection.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    auto* timer = new QTimer(socket);
    timer->setObjectName(QLatin1String(kHoldName));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [this, request = &request, socket, token = given.first(), timer] {
                timer->deleteLater();
                Answer(*request, socket, token, true);
            });
    timer->start(static_cast<int>(hold));
}

// The login form's token looked at and answered; one that was held back ends its connection.
void PageHttp::Answer(const QHttpServerRequest& request, QTcpSocket* socket, const QString& given,
                      bool held) {
    QHttpServerResponder responder = mResponders(request, socket);
    const QString peer = request.remoteAddress().toString();
    const auto loginPage = [](const QString& message) {
        QByteArray page = Resource(kLoginPage);
        return page.replace("{{MELDUNG}}", message.toHtmlEscaped().toUtf8());
    };
    const bool right = mGate.TryToken(given, peer);
    if (!right && held) {
        const qint64 wait = std::max<qint64>(mGate.WaitMs(peer), 1);
        Respond(responder, Status::TooManyRequests, "text/html; charset=utf-8",
                loginPage(kZuVieleVersuche.arg((wait + 999) / 1000)),
                {{"Content-Security-Policy", kPolicy},
                 {"Retry-After", QByteArray::number((wait + 999) / 1000)}},
                true);
    } else if (!right) {
        Respond(responder, Status::Forbidden, "text/html; charset=utf-8",
                loginPage(kFalscherSchluessel), {{"Content-Security-Policy", kPolicy}});
    } else {
        // The access goes to the page's script, which keeps it in the storage of this origin
        // only; no cookie carries it to other ports of the host.
        QByteArray page = Resource(kLoggedInPage);
        page.replace("{{ZUGANG}}", mGate.MakeAccess());
        Respond(responder, Status::Ok, "text/html; charset=utf-8", page,
                {{"Content-Security-Policy", kPolicy}}, held);
    }
    if (held)
        socket->disconnectFromHost();
}

void PageHttp::Serve(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = mResponders(request, socket);
    const QString path = request.url().path();
    Headers extra;
    if (request.value("cookie").contains(kOldTokenCookie))
        extra.push_back({"Set-Cookie", QByteArray(kOldTokenCookie) + "; Path=/; Max-Age=0"});
    if (path == QLatin1String("/anmelden")) {
        if (!mGate.TokenRequired()) {
            extra.push_back({"Location", "/"});
            Respond(responder, Status::SeeOther, QByteArray(), QByteArray(), extra);
            return;
        }
        QByteArray page = Resource(kLoginPage);
        page.replace("{{MELDUNG}}", QByteArray());
        extra.push_back({"Content-Security-Policy", kPolicy});
        Respond(responder, Status::Ok, "text/html; charset=utf-8", page, extra);
        return;
    }
    // The page's files hold nothing secret; the unit is reached only over a WebSocket that
    // proved the access.
    const auto file =
        std::find_if(std::begin(kFiles), std::end(kFiles),
                     [&path](const PageFile& f) { return path == QLatin1String(f.path); });
    if (file == std::end(kFiles)) {
        Respond(responder, Status::NotFound, QByteArray(), QByteArray(), extra);
        return;
    }
    if (path == QLatin1String("/"))
        extra.push_back({"Content-Security-Policy", kPolicy});
    Respond(responder, Status::Ok, file->type, Resource(file->resource), extra);
}

} // namespace web
