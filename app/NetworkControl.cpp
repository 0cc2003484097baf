#include "app/NetworkControl.h"

#include "app/CommandLine.h"
#include "core/RadioUnit.h"
#include "net/RigctlServer.h"
#include "platform/LogLine.h"

#include <QRandomGenerator>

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
const QString kWebEinstellungUngueltig =
    QStringLiteral("Die Webseiten-Einstellung in \"setvelmo.cfg\" ist ungültig (WebPort=%1, "
                   "WebAdresse=%2); die Webseite bleibt aus");
const QString kWebLauschenUnmoeglich =
    QStringLiteral("Die Webseite kann nicht auf %1 angeboten werden: %2");
const QString kTokenUngueltig =
    QStringLiteral("Der Zugangsschlüssel (WebToken in \"setvelmo.cfg\") muss 16 bis 128 "
                   "Zeichen aus A-Z, a-z, 0-9, - und _ haben; die Webseite bleibt aus");
const QString kTlsUnvollstaendig =
    QStringLiteral("Für HTTPS braucht die Webseite WebZertifikat und WebSchluessel in "
                   "\"setvelmo.cfg\"; die Webseite bleibt aus");
const QString kFalscheSchluessel =
    QStringLiteral("Webseite: %1 falsche Zugangsschlüssel von %2 Adresse(n) seit der letzten "
                   "Meldung, zuletzt von %3; wiederholte Versuche werden gebremst. (Höchstens "
                   "eine solche Meldung pro Minute.)");
const QString kWebAn = QStringLiteral("Webseite auf %1");
const QString kWebAnMitSchluessel = QStringLiteral("Webseite auf %1 (mit Zugangsschlüssel)");
const QString kWebAus = QStringLiteral("Webseite aus");
// Where the settings file says a listener goes: false when it is off (port 0, no error) or
// the setting is bad (`invalid` filled in with the two values).
bool Configured(int configuredPort, const QString& configuredAddress, const QString& invalid,
                QHostAddress& address, quint16& port, QString& error) {
    if (configuredPort == 0)
        return false;
    if (configuredPort < 1 || configuredPort > 65535 ||
        !address.setAddress(configuredAddress.trimmed())) {
        error = invalid.arg(configuredPort).arg(configuredAddress);
        return false;
    }
    port = static_cast<quint16>(configuredPort);
    return true;
}

} // namespace

NetworkFaces::NetworkFaces(RadioUnit& unit, net::Station& station)
    : unit(unit), station(station), protocol(station),
      rigctl([this](QByteArrayView line) { return protocol.Answer(line); }, &queue) {}

QString NetworkFaces::PageUrl() const {
    return page ? page->Url() : QString();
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
    if (!options.listenGiven && !Configured(unit.NetzwerkPort(), unit.NetzwerkAdresse(),
                                            kEinstellungUngueltig, address, port, error))
        return false;
    QString cause;
    if (server.Listen(address, port, cause)) {
        QObject::connect(&server, &net::RigctlServer::BrowserRefused, &server,
                         [](const QString& peer) { LogLine(kWebseiteAbgewiesen.arg(peer)); });
        return true;
    }
    error = kLauschenUnmoeglich.arg(net::EndpointText(address, port), cause);
    return false;
}

QString WebseiteText(const QString& url, bool tokenRequired) {
    if (url.isEmpty())
        return kWebAus;
    return (tokenRequired ? kWebAnMitSchluessel : kWebAn).arg(url);
}

bool StartWebControl(web::PageServer& server, const CommandLine& options, RadioUnit& unit,
                     QString& error) {
    error.clear();
    QHostAddress address = options.webAddress;
    quint16 port = options.webPort;
    if (!options.webGiven && !Configured(unit.WebPort(), unit.WebAdresse(),
                                         kWebEinstellungUngueltig, address, port, error))
        return false;
    if (!address.isLoopback()) {
        QString token;
        try {
            token = unit.WebToken();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            return false;
        }
        if (!web::TokenWellFormed(token)) {
            error = kTokenUngueltig;
            return false;
        }
        server.SetToken(token);
        server.SetExtraNames(unit.WebNamen());
    }
    const QString certificate = unit.WebZertifikat().trimmed();
    const QString key = unit.WebSchluessel().trimmed();
    if (!certificate.isEmpty() || !key.isEmpty()) {
        if (certificate.isEmpty() || key.isEmpty()) {
            error = kTlsUnvollstaendig;
            return false;
        }
        if (!server.SetTls(certificate, key, error))
            return false;
    }
    QString cause;
    if (!server.Listen(address, port, cause)) {
        error = kWebLauschenUnmoeglich.arg(net::EndpointText(address, port), cause);
        return false;
    }
    QObject::connect(&server, &web::PageServer::WrongTokens, &server,
                     [](int count, int addresses, const QString& last) {
                         LogLine(kFalscheSchluessel.arg(count).arg(addresses).arg(last));
                     });
    return true;
}

bool ReloadWebAccess(web::PageServer& server, RadioUnit& unit, QString& error) {
    error.clear();
    if (!server.TokenRequired())
        return true;
    QString token;
    try {
        token = unit.WebToken();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty() && !web::TokenWellFormed(token))
        error = kTokenUngueltig;
    if (!error.isEmpty()) {
        // No token that anyone could show: every page ends, and none comes in until the
        // setting is mended and read again.
        server.SetToken(web::MakeAccess(QString::number(QRandomGenerator::system()->generate64())));
        return false;
    }
    server.SetToken(token);
    server.SetExtraNames(unit.WebNamen());
    return true;
}

bool StartWebControl(NetworkFaces& faces, const CommandLine& options, QString& error) {
    error.clear();
    if (!options.webGiven && faces.unit.WebPort() == 0)
        return false;
    if (!faces.page)
        faces.page = std::make_unique<web::PageServer>(faces.unit, faces.station, faces.queue);
    return StartWebControl(*faces.page, options, faces.unit, error);
}
