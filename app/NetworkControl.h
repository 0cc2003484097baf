#pragma once

#include <QString>

struct CommandLine;
class RadioUnit;
namespace net {
class RigctlServer;
}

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
