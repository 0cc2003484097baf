/*
 * Recognises system folders by prefix and builds the settings path from Qt's configuration folder.
 */
#include "platform/UserFolders.h"

#include <QStandardPaths>

bool IsSystemProgramFolder(const QString& folder) {
    for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/"}) {
        // The closing "/" keeps "/usrdata/" from matching "/usr/".
        if (folder.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

QString UserSettingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmo-terminal/");
}
