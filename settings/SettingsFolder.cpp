#include "settings/SettingsFolder.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A folder that its mode keeps everyone from writing to is read-only to us too, even when we
// run as root and the system would let us write.
bool isWritableFolder(const QString& folder) {
    const QFileInfo info(folder);
    constexpr QFile::Permissions anyWrite =
        QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return info.isDir() && info.isWritable() && (info.permissions() & anyWrite);
}

// Copies the file whole and atomically. A copy that fails is left to the write that follows,
// which reports the folder it cannot write to.
void seed(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = source.readAll();
    QSaveFile target(to);
    if (target.open(QIODevice::WriteOnly) && target.write(content) == content.size())
        target.commit();
}

} // namespace

bool IsSystemFolder(const QString& folder) {
    return IsSystemProgramFolder(folder);
}

QString SettingsFolder(const QString& programFolder) {
    if (isWritableFolder(programFolder) && !IsSystemFolder(programFolder))
        return programFolder;
    return UserSettingsFolder();
}

QString SettingsFileToRead(const QString& programFolder, const QString& name) {
    const QString own = SettingsFolder(programFolder) + name;
    if (own != programFolder + name && !QFileInfo::exists(own) &&
        QFileInfo::exists(programFolder + name))
        return programFolder + name;
    return own;
}

QString SettingsFileToWrite(const QString& programFolder, const QString& name) {
    const QString folder = SettingsFolder(programFolder);
    QDir().mkpath(folder);
    const QString own = folder + name;
    if (own != programFolder + name && !QFileInfo::exists(own) &&
        QFileInfo::exists(programFolder + name))
        seed(programFolder + name, own);
    return own;
}
