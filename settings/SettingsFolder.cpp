#include "settings/SettingsFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// Folders that belong to the system's package manager; a program installed there keeps its
// settings with the user even when it runs as root and could write beside itself.
bool isSystemFolder(const QString& folder) {
    for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/opt/"}) {
        if (folder.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}
} // namespace

QString SettingsFolder(const QString& programFolder) {
    if (QFileInfo(programFolder).isWritable() && !isSystemFolder(programFolder))
        return programFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmo-terminal/");
}

void EnsureSettingsFolder(const QString& programFolder) {
    QDir().mkpath(SettingsFolder(programFolder));
}
