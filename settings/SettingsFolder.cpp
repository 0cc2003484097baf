#include "settings/SettingsFolder.h"

#include "platform/FileTrust.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kNichtGelesen = QStringLiteral("%1 wird nicht gelesen: %2.");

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
    // A folder that others could write to is nobody's own: what is kept there could be
    // another's (a program in a shared folder with the sticky bit, /tmp).
    if (isWritableFolder(programFolder) && !IsSystemFolder(programFolder) &&
        DistrustOfFolder(programFolder).isEmpty())
        return programFolder;
    return UserSettingsFolder();
}

QString SettingsFileToRead(const QString& programFolder, const QString& name, QString* refused) {
    const QString own = SettingsFolder(programFolder) + name;
    QString chosen = own;
    if (own != programFolder + name && !QFileInfo::exists(own) &&
        QFileInfo::exists(programFolder + name))
        chosen = programFolder + name;
    // Settings name the port, the page's address and its access: from the program's folder
    // they are read only when nobody else could have written them.
    if (chosen == programFolder + name && QFileInfo::exists(chosen)) {
        const QString why = DistrustOfFile(chosen);
        if (!why.isEmpty()) {
            if (refused)
                *refused = kNichtGelesen.arg(QDir::toNativeSeparators(chosen), why);
            return own == chosen ? UserSettingsFolder() + name : own;
        }
    }
    return chosen;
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
