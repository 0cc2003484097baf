#include "app/NetworkControl.h"

#include "app/CommandLine.h"
#include "core/RadioUnit.h"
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
} // namespace

QString NetzwerkText(const QString& endpoint) {
    return endpoint.isEmpty() ? kNetzwerkAus : kNetzwerkAn.arg(endpoint);
}

bool StartNetworkControl(net::RigctlServer& server, const CommandLine& options,
                         const RadioUnit& unit, QString& error) {
    error.clear();
    QHostAddress address = options.listenAddress;
    quint16 port = options.listenPort;
    if (!options.listenGiven) {
        const int configured = unit.NetzwerkPort();
        if (configured == 0)
            return false;
        if (configured < 1 || configured > 65535 ||
            !address.setAddress(unit.NetzwerkAdresse().trimmed())) {
            error = kEinstellungUngueltig.arg(configured).arg(unit.NetzwerkAdresse());
            return false;
        }
        port = static_cast<quint16>(configured);
    }
    QString cause;
    if (server.Listen(address, port, cause)) {
        QObject::connect(&server, &net::RigctlServer::BrowserRefused, &server,
                         [](const QString& peer) { LogLine(kWebseiteAbgewiesen.arg(peer)); });
        return true;
    }
    error = kLauschenUnmoeglich.arg(net::EndpointText(address, port), cause);
    return false;
}
