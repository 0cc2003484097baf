#pragma once

#include "app/PageFace.h"
#include "net/CommandQueue.h"
#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"

#include <QString>

#include <memory>

struct CommandLine;
class RadioUnit;

// The network faces of one unit, as both programs have them: the rigctld server and the page,
// and the one queue in which their commands take turns. `station` runs what talks to the
// board. Neither listens until started.
struct NetworkFaces {
    // `findPage` is called when the page is first started: FindPageMaker.
    NetworkFaces(RadioUnit& unit, net::Station& station, PageFinder findPage);
    ~NetworkFaces();

    // Where a phone can open the page (see PageServer::Urls) and whether it asks for the
    // token: empty and false without it.
    QStringList PageUrls() const;
    bool PageTokenRequired() const;

    RadioUnit& unit;
    net::Station& station;
    net::CommandQueue queue;
    net::RigctlProtocol protocol;
    net::RigctlServer rigctl;
    // Made only when the page is to be served: Qt's HTTP server loads the TLS backend, and
    // with it OpenSSL, as it is made, which a station without the page has no use for.
    PageFinder findPage;
    std::unique_ptr<PageFace> page;
};

// Where the settings file says a listener goes: false when it is off (port 0, no error) or
// the setting is bad (`invalid`, filled in with the two values, in `error`).
bool Configured(int configuredPort, const QString& configuredAddress, const QString& invalid,
                QHostAddress& address, quint16& port, QString& error);

// Starts the network control where the command line or, without --listen, the unit's
// settings ("Netzwerk": "Port", 0 = off, and "Adresse") say. True when it listens; false with
// an empty error when it is off, and with the reason, in German, when a setting is bad or the
// address cannot be bound. A browser's request that the server turns away is noted on
// standard error.
bool StartNetworkControl(net::RigctlServer& server, const CommandLine& options,
                         const RadioUnit& unit, QString& error);

// Whether and where the network control listens, for the window's tooltip and the station's
// log: "Netzwerksteuerung (rigctld) auf 127.0.0.1:4532", or that it is off (empty endpoint).
QString NetzwerkText(const QString& endpoint);

// Starts the faces' page (see StartWebControl in app/PageControl.h), which it makes first
// unless the page is off. False with the reason when the page's module cannot be loaded.
bool StartWebControl(NetworkFaces& faces, const CommandLine& options, QString& error);

// Where the page is served, for the window's tooltip and the station's log:
// "Webseite auf http://127.0.0.1:8080/", with every address a phone can open, or that it is
// off (no URL).
QString WebseiteText(const QStringList& urls, bool tokenRequired);

// The page's login at its first address with the token in the fragment, which a browser never
// sends: what the QR code holds, "http://192.0.2.7:8080/anmelden#TOKEN"; empty without an
// address or a token. Never for a log.
QString LoginUrl(const QStringList& pageUrls, const QString& token);
