#pragma once

#include <QString>

struct CommandLine;
class THauptForm;
namespace net {
class RigctlServer;
}

// Starts the network control where the command line or, without --listen, the settings
// ("Netzwerk": "Port", 0 = off, and "Adresse") say. True when it listens; false with an empty
// error when it is off, and with the reason, in German, when a setting is bad or the address
// cannot be bound.
bool StartNetworkControl(net::RigctlServer& server, const CommandLine& options,
                         const THauptForm& window, QString& error);
