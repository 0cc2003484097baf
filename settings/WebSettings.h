#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// Where and how the page is served, as section "Netzwerk" of "setvelmo.cfg" holds it beside
// the network control's settings ("WebPort", "WebAdresse", "WebZertifikat", "WebSchluessel",
// "WebNamen"). The command line's --web wins over port and address. The access token is not
// among them: it is read, and made when missing, only when the page asks for it.
struct WebSettings {
    // 0 is off.
    int port = 0;
    QString address;
    // The certificate's and the key's files for HTTPS, as written; both empty for HTTP.
    QString certificate;
    QString key;
    // Names besides its own that the station answers to (a reverse proxy's, a dynamic DNS
    // name), bare or with a port; trimmed, none empty.
    QStringList names;

    static WebSettings Read(const IniFile& file);
};
