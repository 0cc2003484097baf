#pragma once

#include "net/CommandQueue.h"
#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "web/PageServer.h"

#include <QString>

#include <memory>

struct CommandLine;
class RadioUnit;

// The network faces of one unit, as both programs have them: the rigctld server and the page,
// and the one queue in which their commands take turns. `station` runs what talks to the
// board. Neither listens until started.
struct NetworkFaces {
    NetworkFaces(RadioUnit& unit, net::Station& station);

    // Where the page is served and whether it asks for the token: empty and false without it.
    QString PageUrl() const;
    bool PageTokenRequired() const;

    RadioUnit& unit;
    net::Station& station;
    net::CommandQueue queue;
    net::RigctlProtocol protocol;
    net::RigctlServer rigctl;
    // Made only when the page is to be served: Qt's HTTP server loads the TLS backend, and
    // with it OpenSSL, as it is made, which a station without the page has no use for.
    std::unique_ptr<web::PageServer> page;
};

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

// Starts the page where the command line or, without --web, the settings ("WebPort", 0 = off,
// and "WebAdresse") say. Off loopback it requires the access token, made and stored on first
// use, and serves HTTPS when "WebZertifikat" and "WebSchluessel" name a certificate and key.
// Returns as StartNetworkControl does. Wrong tokens are noted on standard error, at most once a
// minute.
bool StartWebControl(web::PageServer& server, const CommandLine& options, RadioUnit& unit,
                     QString& error);

// StartWebControl for the faces' page, which it makes first unless the page is off.
bool StartWebControl(NetworkFaces& faces, const CommandLine& options, QString& error);

// Reads the token and the names again after the settings changed (the station's SIGHUP): a
// changed token ends every page and access made with the old one. False with the reason, in
// German, when the token cannot be read or is malformed; then no page comes in at all.
bool ReloadWebAccess(web::PageServer& server, RadioUnit& unit, QString& error);

// Where the page is served, for the window's tooltip and the station's log:
// "Webseite auf http://127.0.0.1:8080/", or that it is off (empty URL).
QString WebseiteText(const QString& url, bool tokenRequired);
