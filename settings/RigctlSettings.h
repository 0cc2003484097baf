#pragma once

#include <QString>

class IniFile;

// Where the network control serves rigctld's clients, as section "Netzwerk" of "setvelmo.cfg"
// holds it ("Port", "Adresse"). The command line's --listen wins over it.
struct RigctlSettings {
    // 0 is off.
    int port = 0;
    QString address;

    // The defaults for what the file lacks: off, and on loopback once a port is given.
    static RigctlSettings Read(const IniFile& file);
};
