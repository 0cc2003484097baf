#include "settings/SettingsFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString SettingsFolder(const QString& programFolder) {
    if (QFileInfo(programFolder).isWritable())
        return programFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmo-terminal/");
}

void EnsureSettingsFolder(const QString& programFolder) {
    QDir().mkpath(SettingsFolder(programFolder));
}
