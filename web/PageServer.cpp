#include "web/PageServer.h"

#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "net/PacedListener.h"
#include "net/RigctlServer.h"
#include "net/Station.h"
#include "tuning/FrequencyModel.h"
#include "platform/AnnouncedName.h"
#include "web/ClientFrames.h"
#include "web/PageAddresses.h"
#include "web/TlsListener.h"

#include <QFile>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <vector>

// Outside any namespace, as the resource initialiser's name must be.
static void InitPageResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(page);
        return true;
    }();
    Q_UNUSED(done);
}

namespace web {

namespace {

using Status = QHttpServerResponder::StatusCode;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

const QString kNichtVerbunden = QStringLiteral("Nicht verbunden");
const QString kKeineAntwort = QStringLiteral("Das Velmogerät antwortet nicht.");
const QString kGeraetFehler = QStringLiteral("Das Velmogerät meldet einen Fehler.");
const QString kUebertragungsfehler = QStringLiteral("Übertragungsfehler!");
const QString kUngueltigerWert = QStringLiteral("Ungültiger Wert");
const QString kAusserhalbBand =
    QStringLiteral("Die Frequenz liegt nicht zwischen 144,000 und 146,000 MHz.");
const QString kFehlerCode = QStringLiteral("Fehler %1");
const QString kFalscherSchluessel = QStringLiteral("Falscher Zugangsschlüssel.");
const QString kZuVieleVersuche =
    QStringLiteral("Zu viele falsche Versuche. Bitte in %1 Sekunden erneut versuchen.");
const QString kZertifikatUnlesbar =
    QStringLiteral("Das Zertifikat \"%1\" für die Webseite kann nicht gelesen werden.");
const QString kSchluesselUnlesbar =
    QStringLiteral("Der Schlüssel \"%1\" für die Webseite kann nicht gelesen werden.");

const QString kZugangAbgelehnt = QStringLiteral("Zugang abgelehnt");
const QString kZuVieleVersucheKurz = QStringLiteral("Zu viele Versuche");
const QString kZuVieleSeiten = QStringLiteral("Zu viele Seiten");

constexpr char kDeadlineName[] = "velmo-deadline";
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
    {"/sevenseg.ttf", ":/web/sevenseg.ttf", "font/ttf"},
    {"/anmelden.js", ":/web/anmelden.js", "text/javascript; charset=utf-8"},
};

QByteArray Resource(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// (Re)starts the time within which a connection must send a request's head or prove access.
void StartDeadline(QTcpSocket* socket) {
    if (auto* deadline = socket->findChild<QTimer*>(QLatin1String(kDeadlineName)))
        deadline->start();
}

void StopDeadline(QTcpSocket* socket) {
    delete socket->findChild<QTimer*>(QLatin1String(kDeadlineName));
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

bool IsUpgrade(const QHttpServerRequest& request) {
    return request.value("connection").toLower().contains("upgrade") &&
           request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

bool InBand(qint64 hz) {
    return hz >= static_cast<qint64>(kFreqStart * 1000) &&
           hz <= static_cast<qint64>(kFreqEnd * 1000);
}

QString TextOf(net::RigError error) {
    switch (error) {
    case net::kRigOk:
        return QString();
    case net::kRigPowerOff:
        return kNichtVerbunden;
    case net::kRigTimeout:
        return kKeineAntwort;
    case net::kRigRejected:
        return kGeraetFehler;
    case net::kRigIo:
    case net::kRigProtocol:
        return kUebertragungsfehler;
    case net::kRigInvalid:
        return kUngueltigerWert;
    case net::kRigBusy:
        return kBelegt;
    default:
        return kFehlerCode.arg(static_cast<int>(error));
    }
}

QSslKey ReadKey(const QByteArray& pem) {
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

} // namespace

PageServer::PageServer(RadioUnit& unit, net::Station& station, net::CommandQueue& queue,
                       QObject* parent)
    : QAbstractHttpServer(parent), mUnit(unit), mStation(station), mQueue(queue) {
    InitPageResources();
    // Qt's server warns of every upgrade it did not hand over, which a stranger could turn
    // into a flood of log lines; the refusals are ours and deliberate.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    mClock.start();
    mStateTimer.setSingleShot(true);
    mStateTimer.setInterval(0);
    connect(&mStateTimer, &QTimer::timeout, this, &PageServer::SendState);
    mWrongTokenTimer.setInterval(kWrongTokenReportMs);
    connect(&mWrongTokenTimer, &QTimer::timeout, this, &PageServer::ReportWrongTokens);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &PageServer::AcceptPages);
    connect(&mUnit, &RadioUnit::TuningChanged, this, &PageServer::ScheduleState);
    connect(&mUnit, &RadioUnit::MemoriesChanged, this, &PageServer::ScheduleState);
    connect(&mUnit, &RadioUnit::StatusChanged, this, &PageServer::ScheduleState);
    connect(&mUnit, &RadioUnit::LampChanged, this, &PageServer::ScheduleState);
}

PageServer::~PageServer() {
    mQueue.Forget(this);
    for (auto& [id, page] : mPages) {
        if (page.socket) {
            page.socket->disconnect(this);
            page.socket->abort();
            delete page.socket;
        }
    }
}

void PageServer::SetToken(const QString& token) {
    if (token == mRules.token)
        return;
    mRules.token = token;
    // Whoever came in with the old token must show the new one.
    std::vector<quint64> ids;
    for (const auto& [id, page] : mPages)
        ids.push_back(id);
    for (quint64 id : ids)
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated, kZugangAbgelehnt);
}

void PageServer::SetExtraNames(const QStringList& names) {
    mExtraNames = names;
    if (!mRules.loopback)
        RefreshAddresses();
}

bool PageServer::SetTls(const QString& certificateFile, const QString& keyFile, QString& error) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = kZertifikatUnlesbar.arg(certificateFile);
        return false;
    }
    QFile file(keyFile);
    const QSslKey key = file.open(QIODevice::ReadOnly) ? ReadKey(file.readAll()) : QSslKey();
    if (key.isNull()) {
        error = kSchluesselUnlesbar.arg(keyFile);
        return false;
    }
    auto configuration =
        std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    configuration->setLocalCertificateChain(chain);
    configuration->setPrivateKey(key);
    configuration->setPeerVerifyMode(QSslSocket::VerifyNone);
    mTls = std::move(configuration);
    mRules.tls = true;
    return true;
}

bool PageServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    const auto admit = [this](QTcpSocket* socket) { return Admit(socket); };
    QTcpServer* server = nullptr;
    if (mTls) {
        auto* tls = new net::PacedListener<TlsListener>(this, admit);
        tls->SetConfiguration(*mTls);
        server = tls;
    } else {
        server = new net::PacedListener<QTcpServer>(this, admit);
    }
    if (!server->listen(address, port)) {
        error = server->errorString();
        delete server;
        return false;
    }
    mAddress = address;
    mRules.port = server->serverPort();
    mRules.loopback = address.isLoopback();
    mAnnouncedName.clear();
    if (!mRules.loopback) {
        const QList<QHostAddress> own = PhoneAddresses(address, RunningInterfaceAddresses());
        if (!own.isEmpty())
            mAnnouncedName = AnnouncedName(own.first().toString());
        RefreshAddresses();
    }
    bind(server);
    return true;
}

// The names and addresses a browser may use for the station off loopback: its own host name,
// with and without ".local", "localhost", the user's own names, and the addresses it listens
// on (every interface's when it listens on all).
void PageServer::RefreshAddresses() {
    mAddressesRead.start();
    const QString host = QHostInfo::localHostName().toLower();
    QStringList names{QStringLiteral("localhost")};
    if (!host.isEmpty()) {
        const QString label = host.section(QLatin1Char('.'), 0, 0);
        names << host << host + QLatin1String(".local") << label
              << label + QLatin1String(".local");
    }
    for (const QString& name : mExtraNames)
        names << name.trimmed().toLower();
    // Avahi renames the computer after a clash ("shack-2.local"): what it announces counts.
    names << mAnnouncedName;
    mRules.names.clear();
    for (const QString& name : names)
        if (!name.isEmpty() && !mRules.names.contains(name.toUtf8()))
            mRules.names << name.toUtf8();
    const bool any = mAddress == QHostAddress::Any || mAddress == QHostAddress::AnyIPv4 ||
                     mAddress == QHostAddress::AnyIPv6;
    mRules.addresses = any ? QNetworkInterface::allAddresses() : QList<QHostAddress>{mAddress};
}

QString PageServer::Url() const {
    const QList<QTcpServer*> listeners = servers();
    if (listeners.isEmpty() || !listeners.first()->isListening())
        return QString();
    return (mRules.tls ? QStringLiteral("https://") : QStringLiteral("http://")) +
           net::EndpointText(mAddress, mRules.port) + QLatin1Char('/');
}

QStringList PageServer::Urls() const {
    const QList<QTcpServer*> listeners = servers();
    if (listeners.isEmpty() || !listeners.first()->isListening())
        return {};
    return PhoneUrls(mAddress, mRules.port, mRules.tls, RunningInterfaceAddresses(),
                     mAnnouncedName);
}

int PageServer::PageCount() const {
    return static_cast<int>(std::count_if(mPages.begin(), mPages.end(),
                                          [](const auto& entry) { return entry.second.proven; }));
}

// A new connection: a place among the connections from the moment it is accepted, and the
// time within which it must say what it wants. Over HTTPS the handshake starts only now, so
// that it is bounded as everything after it is.
bool PageServer::Admit(QTcpSocket* socket) {
    if (!mSlots.Take(socket))
        return false;
    // An answer and the state after it are small messages sent back to back: held for the
    // browser's late acknowledgement, the second would wait some 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kMaxRequest);
    // Keeps what the kernel holds for a client that stops reading near our own limit, so that
    // such a client is noticed soon.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                            static_cast<int>(kMaxUnsent / 4));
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

int PageServer::ConnectionCount() {
    return mSlots.Count();
}

void PageServer::BecomePage(QTcpSocket* socket) {
    if (!socket)
        return;
    StopDeadline(socket);
    mSlots.SetStanding(socket, net::ConnectionSlots::Standing::Kept);
}

bool PageServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool upgrade = IsUpgrade(request);
    // Answers the client does not read stay here; a client that goes on asking regardless is
    // closed rather than fed.
    if (socket->bytesToWrite() > kMaxUnsent) {
        // Qt has queued the reading of the next request already; it finds nothing to read.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->abort();
        return !upgrade;
    }
    StartDeadline(socket);
    const bool handled = Handle(request, socket, upgrade);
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

bool PageServer::Handle(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray host = request.value("host");
    bool allowed = HostAllowed(host, mRules);
    // An address of the station that was not there when they were last read (DHCP, a new
    // interface) is looked up afresh, but not more often than every few seconds.
    if (!allowed && !mRules.loopback && HostIsAddress(host) &&
        mAddressesRead.hasExpired(kHeadMs)) {
        RefreshAddresses();
        allowed = HostAllowed(host, mRules);
    }
    if (!allowed) {
        Refuse(responder, socket, Status::MisdirectedRequest);
        return !upgrade;
    }
    if (upgrade)
        return Upgrade(request, socket);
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

void PageServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // Every refusal has been answered where it was made.
}

// A WebSocket only from the page itself: its own origin, and room for one more page. In
// token mode it becomes a page only once it has proved the access (Prove).
bool PageServer::Upgrade(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    if (request.url().path() != QLatin1String("/ws") ||
        !OriginAllowed(request.value("origin"), request.value("host"), mRules)) {
        Refuse(responder, socket, Status::Forbidden);
        return false;
    }
    // A client must wait for the handshake's answer before it sends a frame; Qt would pass
    // on such an early frame to nobody.
    if (socket->bytesAvailable() > 0) {
        Refuse(responder, socket, Status::BadRequest);
        return false;
    }
    if (!TokenRequired() && PageCount() >= kMaxPages) {
        Refuse(responder, socket, Status::ServiceUnavailable);
        return false;
    }
    // Its access is on the way: a stranger's idle connection must not push it out.
    if (TokenRequired())
        mSlots.SetStanding(socket, net::ConnectionSlots::Standing::Proving);
    mUpgrading.emplace_back(socket);
    // Qt makes the WebSocket from a call it queues after this one, so the frames are looked
    // at before Qt's WebSocket reads them.
    QMetaObject::invokeMethod(
        this, [this, line = QPointer<QTcpSocket>(socket)] { WatchFrames(line); },
        Qt::QueuedConnection);
    return true;
}

// A frame that is not masked ends the connection before Qt reads it.
void PageServer::WatchFrames(const QPointer<QTcpSocket>& line) {
    if (!line)
        return;
    auto frames = std::make_shared<ClientFrames>();
    connect(line, &QTcpSocket::readyRead, this, [socket = line.data(), frames] {
        if (frames->Look(socket->peek(socket->bytesAvailable())) < 0)
            socket->abort();
    });
}

void PageServer::Login(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    if (!TokenRequired()) {
        Respond(responder, Status::SeeOther, QByteArray(), QByteArray(), {{"Location", "/"}});
        return;
    }
    // Another site's form must not even try a token in the user's browser.
    if (!OriginAllowed(request.value("origin"), request.value("host"), mRules)) {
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
    const QString peer = request.remoteAddress().toString();
    const qint64 hold = mThrottle.HoldMs(peer, mClock.elapsed());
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
void PageServer::Answer(const QHttpServerRequest& request, QTcpSocket* socket, const QString& given,
                        bool held) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString peer = request.remoteAddress().toString();
    const auto loginPage = [](const QString& message) {
        QByteArray page = Resource(kLoginPage);
        return page.replace("{{MELDUNG}}", message.toHtmlEscaped().toUtf8());
    };
    const bool right = SameSecret(given.toUtf8(), mRules.token.toUtf8());
    if (!right) {
        mThrottle.Failed(peer, mClock.elapsed());
        NoteWrongToken(peer);
    }
    if (!right && held) {
        const qint64 wait = std::max<qint64>(mThrottle.WaitMs(peer, mClock.elapsed()), 1);
        Respond(responder, Status::TooManyRequests, "text/html; charset=utf-8",
                loginPage(kZuVieleVersuche.arg((wait + 999) / 1000)),
                {{"Content-Security-Policy", kPolicy},
                 {"Retry-After", QByteArray::number((wait + 999) / 1000)}},
                true);
    } else if (!right) {
        Respond(responder, Status::Forbidden, "text/html; charset=utf-8",
                loginPage(kFalscherSchluessel), {{"Content-Security-Policy", kPolicy}});
    } else {
        mThrottle.Succeeded(peer);
        // The access goes to the page's script, which keeps it in the storage of this origin
        // only; no cookie carries it to other ports of the host.
        QByteArray page = Resource(kLoggedInPage);
        page.replace("{{ZUGANG}}", MakeAccess(mRules.token));
        Respond(responder, Status::Ok, "text/html; charset=utf-8", page,
                {{"Content-Security-Policy", kPolicy}}, held);
    }
    if (held)
        socket->disconnectFromHost();
}

void PageServer::Serve(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path();
    Headers extra;
    if (request.value("cookie").contains(kOldTokenCookie))
        extra.push_back({"Set-Cookie", QByteArray(kOldTokenCookie) + "; Path=/; Max-Age=0"});
    if (path == QLatin1String("/anmelden")) {
        if (!TokenRequired()) {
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

void PageServer::AcceptPages() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> taken = nextPendingWebSocketConnection();
        if (!taken)
            continue;
        QWebSocket* socket = taken.release();
        socket->setParent(this);
        // The line under the WebSocket, to watch what waits to be sent on it.
        QPointer<QTcpSocket> line;
        std::erase_if(mUpgrading, [&](const QPointer<QTcpSocket>& candidate) {
            if (!candidate)
                return true;
            if (line || candidate->peerPort() != socket->peerPort() ||
                candidate->peerAddress() != socket->peerAddress())
                return false;
            line = candidate;
            return true;
        });
        if (!TokenRequired() && PageCount() >= kMaxPages) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
        const quint64 id = mNextId++;
        Page& page = mPages[id];
        page.socket = socket;
        page.line = line;
        page.proven = !TokenRequired();
        page.refilled.start();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString& message) { Receive(id, message); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray&) {
            if (const auto it = mPages.find(id); it != mPages.end() && !it->second.proven)
                Close(id, QWebSocketProtocol::CloseCodePolicyViolated, kUngueltigeNachricht);
            else if (Spend(id))
                Send(id, AnswerMessage(std::nullopt, kUngueltigeNachricht));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id] {
            const auto it = mPages.find(id);
            if (it == mPages.end())
                return;
            if (it->second.socket)
                it->second.socket->deleteLater();
            mPages.erase(it);
        });
        // Qt answers pings itself, whether or not the client reads the pongs.
        if (line)
            connect(line, &QTcpSocket::readyRead, this, [this, id] { WatchOutput(id); });
        if (page.proven) {
            BecomePage(line);
            Send(id, State());
        } else {
            Send(id, LoginMessage());
        }
    }
}

void PageServer::WatchOutput(quint64 id) {
    const auto it = mPages.find(id);

    if (it != mPages.end() && it->second.socket && it->second.socket->bytesToWrite() > kMaxUnsent)
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated);
}

void PageServer::Receive(quint64 id, const QString& message) {
    const auto it = mPages.find(id);
    if (it == mPages.end())
        return;
    Page& page = it->second;
    if (!page.proven) {
        Prove(id, message);
        return;
    }
    if (!Spend(id))
        return;

    PageCommand command;
    std::optional<qint64> messageId;
    if (!ParsePageCommand(message.toUtf8(), command, messageId)) {
        Send(id, AnswerMessage(messageId, kUngueltigeNachricht));
        return;
    }
    if (mStation.Busy()) {
        Send(id, AnswerMessage(command.id, kBelegt));
        return;
    }
    if (page.waiting >= kMaxWaiting) {
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    ++page.waiting;
    mQueue.Push(this, id, [this, id, command] { Run(id, command); });
    // Not at once: a burst of a page's messages arrives in one go, and each must wait for the
    // other connections' turns.
    mQueue.Schedule();
}

// Every message of a page, of whatever kind, takes its share of the page's allowance; a page
// that has none left is closed (false).
bool PageServer::Spend(quint64 id) {
    Page& page = mPages.at(id);
    page.allowance = std::min<double>(kBurst, page.allowance + page.refilled.restart() *
                                                                   kRatePerSecond / 1000.0);
    if (page.allowance < 1.0) {
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated);
        return false;
    }
    page.allowance -= 1.0;
    return true;
}

// The first message of a page in token mode must be the access.
void PageServer::Prove(quint64 id, const QString& message) {
    Page& page = mPages.at(id);
    QByteArray access;
    if (!ParseAccessMessage(message.toUtf8(), access)) {
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated, kUngueltigeNachricht);
        return;
    }
    const QString peer = page.socket ? page.socket->peerAddress().toString() : QString();
    // An access is a keyed hash that no one guesses: a valid one gets in whatever others
    // behind the same address have tried, and a wrong one only counts towards the brake.
    if (!AccessValid(access, mRules.token)) {
        const bool held = mThrottle.HoldMs(peer, mClock.elapsed()) > 0;
        mThrottle.Failed(peer, mClock.elapsed());
        NoteWrongToken(peer);
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated,
              held ? kZuVieleVersucheKurz : kZugangAbgelehnt);
        return;
    }
    if (PageCount() >= kMaxPages) {
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated, kZuVieleSeiten);
        return;
    }
    page.proven = true;
    BecomePage(page.line);
    Send(id, State());
}

void PageServer::NoteWrongToken(const QString& peer) {
    ++mWrongCount;
    if (mWrongAddresses.size() < GuessThrottle::kMaxAddresses)
        mWrongAddresses.insert(peer);
    mWrongLast = peer;
    if (!mWrongTokenTimer.isActive()) {
        ReportWrongTokens();
        mWrongTokenTimer.start();
    }
}

// One line at most per period, with what came since the last one; quiet periods end the
// timer, so that the next wrong token is said at once.
void PageServer::ReportWrongTokens() {
    if (mWrongCount == 0) {
        mWrongTokenTimer.stop();
        return;
    }
    emit WrongTokens(mWrongCount, static_cast<int>(mWrongAddresses.size()), mWrongLast);
    mWrongCount = 0;
    mWrongAddresses.clear();
}

void PageServer::Run(quint64 id, const PageCommand& command) {
    const auto it = mPages.find(id);
    // A page that has gone asks for nothing any more.
    if (it == mPages.end())
        return;
    --it->second.waiting;
    if (mStation.Busy()) {
        Send(id, AnswerMessage(command.id, kBelegt));
        return;
    }
    QString text;
    const QString fehler = Execute(command, text);
    Send(id, AnswerMessage(command.id, fehler, text));
}

// Runs the command on the unit; the page's message on failure, empty on success.
QString PageServer::Execute(const PageCommand& command, QString& text) {
    using Kind = PageCommand::Kind;
    const qint64 value = command.value.value_or(0);
    net::RigError error = net::kRigOk;
    switch (command.kind) {
    case Kind::Kanal:
        if (value > mUnit.ChannelMaximum())
            return kUngueltigerWert;
        mUnit.SetChannel(static_cast<int>(value));
        return QString();
    case Kind::Frequenz:
        if (!InBand(value))
            return kAusserhalbBand;
        mUnit.PlaceFrequency(value);
        return QString();
    case Kind::Raster:
        return mStation.SetStepHz(static_cast<int>(value)) ? QString() : kUngueltigerWert;
    case Kind::Setzen: {
        const qint64 hz = command.value.value_or(mUnit.ChannelHz());
        if (!InBand(hz))
            return kAusserhalbBand;
        error = mStation.SetFrequency(hz);
        break;
    }
    case Kind::Speicher:
        mUnit.SelectMemory(static_cast<int>(value) - 1);
        return QString();
    case Kind::Auslesen:
        error = mStation.RecallMemory(static_cast<int>(value));
        break;
    case Kind::Speichern:
        mUnit.SelectMemory(static_cast<int>(value) - 1);
        error = mStation.StoreMemory();
        break;
    case Kind::Info:
        error = mStation.DeviceInformation(text);
        break;
    case Kind::Verbinden:
        error = mStation.ConnectUnit();
        break;
    case Kind::Trennen:
        error = mStation.DisconnectUnit();
        break;
    }
    // What the window would have shown in a box is a failure too, even where the unit goes on
    // (storing without a board says so and sends nothing).
    const QString said = mUnit.ClientMessage();
    if (error == net::kRigOk && said.isEmpty())
        return QString();
    return said.isEmpty() ? TextOf(error) : said;
}

void PageServer::Send(quint64 id, const QByteArray& message) {
    const auto it = mPages.find(id);
    if (it == mPages.end() || !it->second.socket)
        return;
    QWebSocket* socket = it->second.socket;
    socket->sendTextMessage(QString::fromUtf8(message));

    // A page that stops reading must not make us hold its messages without end.
    if (socket->bytesToWrite() > kMaxUnsent)
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated);
}

void PageServer::Close(quint64 id, int code, const QString& reason) {
    const auto it = mPages.find(id);
    if (it == mPages.end())
        return;
    QPointer<QWebSocket> socket = it->second.socket;
    QPointer<QTcpSocket> line = it->second.line;
    mPages.erase(it);
    if (socket) {
        socket->disconnect(this);
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        socket->deleteLater();
    }
    // The close goes out after what waits before it; a page that does not read it would keep
    // all of that here for good.
    if (line)
        QTimer::singleShot(kHeadMs, line.data(), [l = line.data()] { l->abort(); });
}

void PageServer::ScheduleState() {
    // With no page to tell, the last state sent goes stale: the next page's first change
    // must not be taken for no change.
    if (PageCount() == 0)
        mLastState.clear();
    else if (!mStateTimer.isActive())
        mStateTimer.start();
}

void PageServer::SendState() {
    const QByteArray state = State();
    if (state == mLastState)
        return;
    mLastState = state;
    // Only to pages that may see the unit.
    std::vector<quint64> ids;
    for (const auto& [id, page] : mPages)
        if (page.proven)
            ids.push_back(id);
    for (quint64 id : ids)
        Send(id, state);
}

QByteArray PageServer::State() const {
    QJsonArray captions;
    for (int i = 0; i < 10; ++i)
        captions.append(mUnit.MemoryCaption(i));
    const char* tuning = "offen";
    switch (mUnit.TuningState()) {
    case RadioUnit::Tuning::Confirmed:
        tuning = "bestaetigt";
        break;
    case RadioUnit::Tuning::Failed:
        tuning = "fehler";
        break;
    case RadioUnit::Tuning::NotSent:
        break;
    }
    const QJsonObject state{
        {QStringLiteral("art"), QStringLiteral("zustand")},
        {QStringLiteral("anzeige"), mUnit.DisplayText()},
        {QStringLiteral("frequenz"), static_cast<double>(mUnit.ChannelHz())},
        {QStringLiteral("zustand"), QLatin1String(tuning)},
        {QStringLiteral("raster"), mUnit.StepHz()},
        {QStringLiteral("kanal"), mUnit.Channel()},
        {QStringLiteral("kanalMax"), mUnit.ChannelMaximum()},
        {QStringLiteral("bandStart"), static_cast<double>(kFreqStart * 1000)},
        {QStringLiteral("bandEnde"), static_cast<double>(kFreqEnd * 1000)},
        {QStringLiteral("speicher"), captions},
        {QStringLiteral("gewaehlt"), mUnit.SelectedMemory()},
        {QStringLiteral("verbunden"), mUnit.Connected()},
        {QStringLiteral("geraet"), mUnit.Identification()},
        {QStringLiteral("status"), mUnit.StatusText()},
        {QStringLiteral("ergebnis"), mUnit.ResultText()},
    };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace web
