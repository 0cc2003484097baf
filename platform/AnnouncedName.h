#pragma once

#include <QString>

// The name under which this computer announces the address `address` on the local network
// (multicast DNS: "shack.local"), so that a phone can open it by name; empty when nothing
// announces it. On Linux that is avahi, asked over the socket its name service module uses
// ("RESOLVE-ADDRESS"), so the name is the one avahi really announces, a renamed one after a
// clash included; waits at most about a second. `socketPath` empty: avahi's own.
QString AnnouncedName(const QString& address, const QString& socketPath = QString());
