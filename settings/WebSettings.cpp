/*
 * Gathers the page's address, certificate files and extra names, with the page off by default.
 */
#include "settings/WebSettings.h"

#include "platform/IniFile.h"
#include "settings/GeneralSettings.h"

WebSettings WebSettings::Read(const IniFile& file) {
    WebSettings settings;
    settings.port = file.ReadInteger(kNetzwerk, kWebPortKey, 0);
    settings.address = file.ReadString(kNetzwerk, kWebAdresseKey, kLoopback);
    settings.certificate = file.ReadString(kNetzwerk, kWebZertifikatKey, QString());
    settings.key = file.ReadString(kNetzwerk, kWebSchluesselKey, QString());
    // Splitting keeps empty pieces, so "a, ,b:81," needs the check below to yield just "a" and
    // "b:81".
    for (const QString& name :
         file.ReadString(kNetzwerk, kWebNamenKey, QString()).split(QLatin1Char(',')))
        if (!name.trimmed().isEmpty())
            settings.names << name.trimmed();
    return settings;
}
