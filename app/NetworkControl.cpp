/*
 * Sets up the network faces of a radio unit and starts them from the command line or the settings.
 * NetworkFaces ties the rigctld server, the scan and the page to one command queue, so that their
 * commands take turns. StartNetworkControl opens the server at once, while StartWebControl first
 * makes the page if there is none and then leaves the start to it. Both return false with an empty
 * error when the face is simply off, so callers must look at the error too.
 */
#include "app/NetworkControl.h"

#include "app/CommandLine.h"
#include "core/RadioUnit.h"
#include "core/Scan.h"
#include "net/RigctlServer.h"
#include "platform/LogLine.h"


namespace {
const QString kEinstellungUngueltig =
    QStringLiteral("Die Netzwerk-Einstellung in \"setvelmo.cfg\" ist ungültig (Port=%1, "
                   "Adresse=%2); die Netzwerksteuerung bleibt aus");
const QString kLauschenUnmoeglich =
    QStringLiteral("Die Netzwerksteuerung kann nicht auf %1 lauschen: %2");
const QString kWebseiteAbgewiesen =
    QStringLiteral("Netzwerksteuerung: Verbindung von %1 geschlossen, weil sie eine Anfrage "
                   "eines Webbrowsers sendete. Eine Webseite darf das Funkgerät nicht steuern. "
                   "(Höchstens eine solche Meldung pro Minute.)");
const QString kNetzwerkAn = QStringLiteral("Netzwerksteuerung (rigctld) auf %1");
const QString kNetzwerkAus = QStringLiteral("Netzwerksteuerung aus");
const QString kWebAn = QStringLiteral("Webseite auf %1");
const QString kWebAnMitSchluessel = QStringLiteral("Webseite auf %1 (mit Zugangsschlüssel)");
const QString kWebAus = QStringLiteral("Webseite aus");
} // namespace

// `port` is written only on success. The address text is not even parsed when the port is out of
// range.
bool Configured(int configuredPort, const QString& configuredAddress, const QString& invalid,
                QHostAddress& address, quint16& port, QString& error) {
    if (configuredPort == 0)
        return false;
    if (configuredPort < 1 || configuredPort > 65535 ||
        !address.setAddress(configuredAddress.trimmed())) {
        error = invalid.arg(configuredPort).arg(configuredAddress);
        return false;
    }
    // Narrowed only after the range check: 70000 would otherwise turn into port 4464.
    port = static_cast<quint16>(configuredPort);
    return true;
}


// The order of the members matters: the queue is declared before the server and the page that use
// it, so it exists when they are made and is destroyed after them.
NetworkFaces::NetworkFaces(RadioUnit& unit, net::Station& station, PageFinder findPage)
    : unit(unit), station(station), protocol(station),
      rigctl([this](QByteArrayView line) { return protocol.Answer(line); }, &queue),
      findPage(findPage) {
    // The scan's steps take their turns with the clients' commands, as one more connection.
    unit.Scanner().SetTurnTaker([this](std::function<void()> step) {
        // The scanner's address is the key of its steps in the queue, and the destructor uses the
        // same one to remove them.
        queue.Push(&this->unit.Scanner(), 0, std::move(step));
        queue.Schedule();
    });
}

NetworkFaces::~NetworkFaces() {
    // Taken away first, since the function captures this object: the scanner outlives it and must
    // not push another step once the queue has forgotten it.
    unit.Scanner().SetTurnTaker({});
    queue.Forget(&unit.Scanner());
}

QStringList NetworkFaces::PageUrls() const {
    return page ? page->Urls() : QStringList();
}

bool NetworkFaces::PageTokenRequired() const {
    return page && page->TokenRequired();
}

QString NetzwerkText(const QString& endpoint) {
    return endpoint.isEmpty() ? kNetzwerkAus : kNetzwerkAn.arg(endpoint);
}

bool StartNetworkControl(net::RigctlServer& server, const CommandLine& options,
                         const RadioUnit& unit, QString& error) {
    error.clear();
    QHostAddress address = options.listenAddress;
    quint16 port = options.listenPort;
    if (!options.listenGiven && !Configured(unit.Rigctl().port, unit.Rigctl().address,
                                            kEinstellungUngueltig, address, port, error))
        return false;
    QString cause;
    if (server.Listen(address, port, cause)) {
        // Connected only after listening succeeded, so failed attempts do not pile up connections
        // that would log one refusal several times.
        QObject::connect(&server, &net::RigctlServer::BrowserRefused, &server,
                         [](const QString& peer) { LogLine(kWebseiteAbgewiesen.arg(peer)); });
        return true;
    }
    error = kLauschenUnmoeglich.arg(net::EndpointText(address, port), cause);
    return false;
}

QString WebseiteText(const QStringList& urls, bool tokenRequired) {
    if (urls.isEmpty())
        return kWebAus;
    return (tokenRequired ? kWebAnMitSchluessel : kWebAn).arg(urls.join(QStringLiteral(", ")));
}

// Appends without a separator and so relies on the first URL ending in a slash.
QString LoginUrl(const QStringList& pageUrls, const QString& token) {
    if (pageUrls.isEmpty() || token.isEmpty())
        return QString();
    return pageUrls.first() + QStringLiteral("anmelden#") + token;
}

bool StartWebControl(NetworkFaces& faces, const CommandLine& options, QString& error) {
    error.clear();
    // Asked before the page is made, so a page that is off loads no module. Only 0 counts as off;
    // a bad port gets as far as Start, which reports it.
    if (!options.webGiven && faces.unit.Web().port == 0)
        return false;
    // A page whose Start failed is kept and used again by the next attempt.
    if (!faces.page) {
        const PageMaker make = faces.findPage(error);
        if (!make)
            return false;
        faces.page = make(faces.unit, faces.station, faces.queue);
    }
    return faces.page->Start(options, error);
}
