/*
 * Runs the page's server: it listens with or without TLS, passes requests through the connection
 * limits to PageHttp, and keeps the table of open pages. A handshake let through comes back from
 * Qt in AcceptPages and becomes a PageSocket under a number of its own. Its commands go to
 * PageUnit, whose answers and state return through Send. Handlers carry the number rather than a
 * pointer, since a page can leave the table while work for it is under way. SetTls has to come
 * before Listen, which picks the kind of listener.
 */
#include "web/PageServer.h"

#include "net/PacedListener.h"
#include "net/RigctlServer.h"
#include "platform/AnnouncedName.h"
#include "web/PageAddresses.h"
#include "web/TlsListener.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <vector>

// Outside any namespace, as the resource initialiser's name must be.
static void InitPageResources() {
    // The static's initialiser runs once per process, however many servers are made.
    static const bool done = [] {
        Q_INIT_RESOURCE(page);
        return true;
    }();
    Q_UNUSED(done);
}

namespace web {

namespace {

const QString kZertifikatUnlesbar =
    QStringLiteral("Das Zertifikat \"%1\" für die Webseite kann nicht gelesen werden.");
const QString kSchluesselUnlesbar =
    QStringLiteral("Der Schlüssel \"%1\" für die Webseite kann nicht gelesen werden.");
const QString kZuVieleSeiten = QStringLiteral("Zu viele Seiten");

QSslKey ReadKey(const QByteArray& pem) {
    // QSslKey has to be told the algorithm and comes out null when the PEM does not fit it, so
    // each is tried in turn. A null key at the end means that none could read it.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

} // namespace

// makeResponder is protected in Qt's server, so PageHttp gets it wrapped in a lambda. The page
// count given to mUnitFace reads mPages, which is constructed after it, so it must not be called
// during construction.
PageServer::PageServer(RadioUnit& unit, net::Station& station, net::CommandQueue& queue,
                       QObject* parent)
    : QAbstractHttpServer(parent),
      mHttp(mGate, [](const QHttpServerRequest& request,
                      QTcpSocket* socket) { return makeResponder(request, socket); }),
      mUnitFace(unit, station, queue, [this] { return PageCount() > 0; }) {
    InitPageResources();
    // Qt's server warns of every upgrade it did not hand over, which a stranger could turn
    // into a flood of log lines; the refusals are ours and deliberate.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    connect(&mGate, &PageGate::WrongTokens, this, &PageServer::WrongTokens);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &PageServer::AcceptPages);
    connect(&mUnitFace, &PageUnit::Answered, this, &PageServer::Send);
    // Only to pages that may see the unit.
    connect(&mUnitFace, &PageUnit::StateChanged, this, [this](const QByteArray& state) {
        // The numbers are copied first because a send can close a page, and the Gone handler then
        // erases it from mPages, which would break a loop over the map.
        std::vector<quint64> ids;
        for (const auto& [id, page] : mPages)
            if (page->IsProven())
                ids.push_back(id);
        for (quint64 id : ids)
            Send(id, state);
    });
}

PageServer::~PageServer() {
    for (auto& [id, page] : mPages) {
        // Disconnected first, so that a page going down cannot run the Gone handler and erase from
        // the map being walked. Deleting the pages here, rather than leaving them to QObject's
        // destructor, ends them while the gate and the connections they call back into still
        // exist.
        page->disconnect(this);
        delete page;
    }
    mPages.clear();
}

void PageServer::SetToken(const QString& token) {
    if (token == mGate.Rules().token)
        return;
    // The gate changes before the pages are closed, so one that reconnects at once is already
    // measured against the new token.
    mGate.SetToken(token);
    // Whoever came in with the old token must show the new one.
    std::vector<quint64> ids;
    for (const auto& [id, page] : mPages)
        ids.push_back(id);
    for (quint64 id : ids)
        Close(id, QWebSocketProtocol::CloseCodePolicyViolated, kZugangAbgelehnt);
}

void PageServer::SetExtraNames(const QStringList& names) {
    mGate.SetExtraNames(names);
}

bool PageServer::SetTls(const QString& certificateFile, const QString& keyFile, QString& error) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = kZertifikatUnlesbar.arg(certificateFile);
        return false;
    }
    QFile file(keyFile);
    // A file that cannot be opened gives a null key as well, so both failures end in the same
    // message.
    const QSslKey key = file.open(QIODevice::ReadOnly) ? ReadKey(file.readAll()) : QSslKey();
    if (key.isNull()) {
        error = kSchluesselUnlesbar.arg(keyFile);
        return false;
    }
    auto configuration =
        std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    configuration->setLocalCertificateChain(chain);
    configuration->setPrivateKey(key);
    // A browser is not asked for a certificate of its own; pages prove themselves by the token
    // instead.
    configuration->setPeerVerifyMode(QSslSocket::VerifyNone);
    // Replaced only once both files have been read, so a failed call leaves the earlier
    // configuration in place. A listener already running keeps what it was given.
    mTls = std::move(configuration);
    return true;
}

bool PageServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    const auto admit = [this](QTcpSocket* socket) { return mConnections.Admit(socket); };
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
    // Cleared first, so that a name from an earlier call does not outlive a change to loopback or
    // to an address no phone can reach.
    mAnnouncedName.clear();
    if (!address.isLoopback()) {
        const QList<QHostAddress> own = PhoneAddresses(address, RunningInterfaceAddresses());
        if (!own.isEmpty())
            mAnnouncedName = AnnouncedName(own.first().toString());
    }
    // The port is asked of the listener, as a requested port 0 lets the system choose one. The
    // gate learns address, port and name before bind() brings in requests that it must judge by
    // them.
    mGate.Listening(address, server->serverPort(), mTls != nullptr, mAnnouncedName);
    bind(server);
    return true;
}

QString PageServer::Url() const {
    const QList<QTcpServer*> listeners = servers();
    if (listeners.isEmpty() || !listeners.first()->isListening())
        return QString();
    return (mGate.Rules().tls ? QStringLiteral("https://") : QStringLiteral("http://")) +
           net::EndpointText(mAddress, mGate.Rules().port) + QLatin1Char('/');
}

QStringList PageServer::Urls() const {
    const QList<QTcpServer*> listeners = servers();
    if (listeners.isEmpty() || !listeners.first()->isListening())
        return {};
    return PhoneUrls(mAddress, mGate.Rules().port, mGate.Rules().tls, RunningInterfaceAddresses(),
                     mAnnouncedName);
}

int PageServer::PageCount() const {
    return static_cast<int>(std::count_if(
        mPages.begin(), mPages.end(), [](const auto& entry) { return entry.second->IsProven(); }));
}

int PageServer::ConnectionCount() {
    return mConnections.Count();
}

bool PageServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool upgrade = PageHttp::IsUpgrade(request);
    // The result means different things for the two kinds: true ends an ordinary request as
    // handled, but would let Qt complete a handshake. A refused connection therefore gives true
    // for a request and false for an upgrade.
    if (!mConnections.Request(socket))
        return !upgrade;
    // With a token, a page counts only once proven, so room is decided later in Prove; without
    // one, it is decided here.
    const bool room = TokenRequired() || PageCount() < kMaxPages;
    const bool handled = mHttp.Take(request, socket, room);
    if (upgrade && handled)
        mConnections.Upgrading(socket, TokenRequired());
    return handled;
}

void PageServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // Every refusal has been answered where it was made.
}

void PageServer::AcceptPages() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> taken = nextPendingWebSocketConnection();
        if (!taken)
            continue;
        QWebSocket* socket = taken.release();
        socket->setParent(this);
        // The line under the WebSocket, to watch what waits to be sent on it.
        QTcpSocket* line = mConnections.Line(*socket);
        // Checked again because handshakes are let through before they become pages. With 15 pages
        // open, two may both have found room; the first makes 16 and the second is dropped here.
        if (!TokenRequired() && PageCount() >= kMaxPages) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const quint64 id = mNextId++;
        auto* page = new PageSocket(
            socket, line, PageConnections::kBounds, !TokenRequired(),
            [this](const QByteArray& access, const QString& peer) { return Prove(access, peer); },
            this);
        // In the table before Open(), as the Proven handler looks the page up with at(), which
        // throws for an unknown number.
        mPages[id] = page;
        connect(page, &PageSocket::Proven, this, [this, id] {
            PageSocket* proven = mPages.at(id);
            // From here on the page gets each state change; this first state spares it waiting for
            // one.
            mConnections.Keep(proven->Line());
            proven->Send(mUnitFace.State());
        });
        connect(page, &PageSocket::Command, this, [this, id](const PageCommand& command) {
            // Hearing audio is a setting of the one page, so it is dealt with here and does not go
            // to the unit.
            if (command.kind == PageCommand::Kind::Hoeren)
                Listen(id, command);
            else if (!mUnitFace.Take(id, command))
                Close(id, QWebSocketProtocol::CloseCodePolicyViolated);
        });
        connect(page, &PageSocket::Gone, this, [this, id](bool here) {
            const auto it = mPages.find(id);
            if (it == mPages.end())
                return;
            if (here)
                mConnections.Closing(it->second->Line());
            // Deleted later, since the page is still in the middle of emitting this signal. A
            // second Gone finds no entry and does nothing.
            it->second->deleteLater();
            mPages.erase(it);
            mUnitFace.Forget(id);
        });
        // Opened last, so that nothing it emits is missed by the handlers above.
        page->Open();
    }
}

// The access a page shows, and room for it among the pages.
QString PageServer::Prove(const QByteArray& access, const QString& peer) {
    // An empty text means admitted. The gate is asked first, so a wrong token is refused as such
    // even when all places are taken. The page asking is not yet counted: with 15 proven it gets
    // in, with 16 it does not.
    const QString refused = mGate.Prove(access, peer);
    if (!refused.isEmpty())
        return refused;
    return PageCount() >= kMaxPages ? kZuVieleSeiten : QString();
}

void PageServer::SetAudio(const audio::AudioStatus& status) {
    mUnitFace.SetAudio(status);
}

void PageServer::AudioFrame(const audio::SharedFrame& frame) {
    // A page closed for its output leaves the map on the way.
    std::vector<quint64> ids;
    for (const auto& [id, page] : mPages)
        if (page->IsProven() && page->AudioFormat())
            ids.push_back(id);
    for (quint64 id : ids)
        if (const auto it = mPages.find(id); it != mPages.end())
            it->second->SendFrame(frame);
}

// "hoeren": the page hears the audio from the next frame on, in the format it decodes.
void PageServer::Listen(quint64 id, const PageCommand& command) {
    const auto it = mPages.find(id);
    if (it == mPages.end())
        return;
    const qint64 format = command.value.value_or(0);
    // Format 0 ("aus") is accepted even while no audio is captured, so a page can always stop
    // listening.
    if (format != 0 && !mUnitFace.Audio().on) {
        it->second->Send(AnswerMessage(command.id, kKeinTon));
        return;
    }
    it->second->SetAudioFormat(format == 0 ? std::nullopt
                                           : std::optional(static_cast<audio::Format>(format)));
    it->second->Send(AnswerMessage(command.id, QString()));
}

void PageServer::Send(quint64 id, const QByteArray& message) {
    // An answer may arrive after its page has gone; it is then dropped.
    if (const auto it = mPages.find(id); it != mPages.end())
        it->second->Send(message);
}

void PageServer::Close(quint64 id, int code, const QString& reason) {
    if (const auto it = mPages.find(id); it != mPages.end())
        it->second->Close(code, reason);
}

} // namespace web
