#include "web/PageServer.h"

#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "net/RigctlServer.h"
#include "net/Station.h"
#include "tuning/FrequencyModel.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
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

constexpr char kDeadlineName[] = "velmo-deadline";
constexpr qint64 kMaxUnsent = 64 * 1024;
constexpr char kLoginPage[] = ":/web/anmelden.html";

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
};

QByteArray Resource(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts a connection for as long as its socket lives.
class Counted : public QObject {
public:
    Counted(std::shared_ptr<int> count, QObject* socket)
        : QObject(socket), mCount(std::move(count)) {
        ++*mCount;
    }
    ~Counted() override { --*mCount; }

private:
    std::shared_ptr<int> mCount;
};

// The listening socket, plain or TLS: it turns away connections beyond the limit, bounds
// what is read ahead of a request, and ends a connection that has not become a page in time.
template <typename Base> class Listener final : public Base {
public:
    Listener(std::shared_ptr<int> connections, QObject* parent)
        : Base(parent), mConnections(std::move(connections)) {}

    QTcpSocket* nextPendingConnection() override {
        while (QTcpSocket* socket = Base::nextPendingConnection()) {
            if (*mConnections >= PageServer::kMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            new Counted(mConnections, socket);
            // An answer and the state after it are small messages sent back to back: held
            // for the browser's late acknowledgement, the second would wait some 40 ms.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket->setReadBufferSize(PageServer::kMaxRequest);
            auto* deadline = new QTimer(socket);
            deadline->setObjectName(QLatin1String(kDeadlineName));
            deadline->setSingleShot(true);
            QObject::connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
            deadline->start(PageServer::kRequestMs);
            return socket;
        }
        return nullptr;
    }

private:
    std::shared_ptr<int> mConnections;
};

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
    QTcpServer* server = nullptr;
    if (mTls) {
        auto* tls = new Listener<QSslServer>(mConnections, this);
        tls->setSslConfiguration(*mTls);
        server = tls;
    } else {
        server = new Listener<QTcpServer>(mConnections, this);
    }
    if (!server->listen(address, port)) {
        error = server->errorString();
        delete server;
        return false;
    }
    mAddress = address;
    mRules.port = server->serverPort();
    mRules.loopback = address.isLoopback();
    bind(server);
    return true;
}

QString PageServer::Url() const {
    const QList<QTcpServer*> listeners = servers();
    if (listeners.isEmpty() || !listeners.first()->isListening())
        return QString();
    return (mRules.tls ? QStringLiteral("https://") : QStringLiteral("http://")) +
           net::EndpointText(mAddress, mRules.port) + QLatin1Char('/');
}

bool PageServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const bool upgrade = IsUpgrade(request);
    if (!HostAllowed(request.value("host"), mRules)) {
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

// A WebSocket only from the page itself: its own origin, the token when one is required,
// and room for one more page.
bool PageServer::Upgrade(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray host = request.value("host");
    if (request.url().path() != QLatin1String("/ws") ||
        !OriginAllowed(request.value("origin"), host, mRules) ||
        (TokenRequired() && !CookieHoldsToken(request.value("cookie"), mRules.token))) {
        Refuse(responder, socket, Status::Forbidden);
        return false;
    }
    if (PageCount() >= kMaxPages) {
        Refuse(responder, socket, Status::ServiceUnavailable);
        return false;
    }
    // A page lives as long as it is open.
    delete socket->findChild<QTimer*>(QLatin1String(kDeadlineName));
    return true;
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
    const QString peer = request.remoteAddress().toString();
    const auto loginPage = [](const QString& message) {
        QByteArray page = Resource(kLoginPage);
        return page.replace("{{MELDUNG}}", message.toHtmlEscaped().toUtf8());
    };
    if (const qint64 wait = mThrottle.WaitMs(peer, mClock.elapsed()); wait > 0) {
        Respond(responder, Status::TooManyRequests, "text/html; charset=utf-8",
                loginPage(kZuVieleVersuche.arg((wait + 999) / 1000)),
                {{"Content-Security-Policy", kPolicy},
                 {"Retry-After", QByteArray::number((wait + 999) / 1000)}});
        return;
    }
    const QString given =
        QUrlQuery(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')))
            .queryItemValue(QStringLiteral("schluessel"), QUrl::FullyDecoded);
    if (!SameSecret(given.toUtf8(), mRules.token.toUtf8())) {
        const bool wasFree = mThrottle.WaitMs(peer, mClock.elapsed()) == 0;
        mThrottle.Failed(peer, mClock.elapsed());
        if (wasFree && mThrottle.WaitMs(peer, mClock.elapsed()) > 0)
            emit GuessingSlowed(peer);
        Respond(responder, Status::Forbidden, "text/html; charset=utf-8",
                loginPage(kFalscherSchluessel), {{"Content-Security-Policy", kPolicy}});
        return;
    }
    mThrottle.Succeeded(peer);
    QByteArray cookie = QByteArray(kTokenCookie) + '=' + mRules.token.toLatin1() +
                        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000";
    if (mRules.tls)
        cookie += "; Secure";
    Respond(responder, Status::SeeOther, QByteArray(), QByteArray(),
            {{"Location", "/"}, {"Set-Cookie", cookie}});
}

void PageServer::Serve(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path();
    const bool admitted =
        !TokenRequired() || CookieHoldsToken(request.value("cookie"), mRules.token);
    if (!admitted && (path == QLatin1String("/") || path == QLatin1String("/anmelden"))) {
        QByteArray page = Resource(kLoginPage);
        page.replace("{{MELDUNG}}", QByteArray());
        Respond(responder, Status::Ok, "text/html; charset=utf-8", page,
                {{"Content-Security-Policy", kPolicy}});
        return;
    }
    if (admitted && path == QLatin1String("/anmelden")) {
        Respond(responder, Status::SeeOther, QByteArray(), QByteArray(), {{"Location", "/"}});
        return;
    }
    const auto file =
        std::find_if(std::begin(kFiles), std::end(kFiles),
                     [&path](const PageFile& f) { return path == QLatin1String(f.path); });
    // The login page's style and face are all a stranger may fetch besides the login page.
    const bool open = file != std::end(kFiles) && (path == QLatin1String("/seite.css") ||
                                                   path == QLatin1String("/sevenseg.ttf"));
    if (file == std::end(kFiles)) {
        Respond(responder, Status::NotFound, QByteArray(), QByteArray());
        return;
    }
    if (!admitted && !open) {
        Respond(responder, Status::Forbidden, QByteArray(), QByteArray());
        return;
    }
    Headers extra;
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
        if (PageCount() >= kMaxPages) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
        const quint64 id = mNextId++;
        Page& page = mPages[id];
        page.socket = socket;
        page.refilled.start();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString& message) { Receive(id, message); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray&) {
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
        Send(id, State());
    }
}

void PageServer::Receive(quint64 id, const QString& message) {
    const auto it = mPages.find(id);
    if (it == mPages.end())
        return;
    Page& page = it->second;
    page.allowance = std::min<double>(kBurst, page.allowance + page.refilled.restart() *
                                                                   kRatePerSecond / 1000.0);
    if (page.allowance < 1.0) {
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    page.allowance -= 1.0;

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
    mQueue.Push(this, [this, id, command] { Run(id, command); });
    mQueue.Run();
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

void PageServer::Close(quint64 id, int code) {
    const auto it = mPages.find(id);
    if (it == mPages.end())
        return;
    QPointer<QWebSocket> socket = it->second.socket;
    mPages.erase(it);
    if (socket) {
        socket->disconnect(this);
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
        socket->deleteLater();
    }
}

void PageServer::ScheduleState() {
    // With no page to tell, the last state sent goes stale: the next page's first change
    // must not be taken for no change.
    if (mPages.empty())
        mLastState.clear();
    else if (!mStateTimer.isActive())
        mStateTimer.start();
}

void PageServer::SendState() {
    const QByteArray state = State();
    if (state == mLastState)
        return;
    mLastState = state;
    std::vector<quint64> ids;
    for (const auto& [id, page] : mPages)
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
