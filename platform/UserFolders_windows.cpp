#include "platform/UserFolders.h"

#include <QDir>

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

namespace {
QString knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    return folder;
}
} // namespace

bool IsSystemProgramFolder(const QString& folder) {
    // Under Wine, and for an administrator, Program Files is writable; an installed program
    // still keeps its settings with the user.
    for (const KNOWNFOLDERID& id :
         {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows}) {
        const QString system = knownFolder(id);
        if (!system.isEmpty() && folder.startsWith(system + QLatin1Char('/'), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString UserSettingsFolder() {
    // The roaming folder, as settings that follow the user belong there; Qt's
    // GenericConfigLocation is the local one on Windows.
    return knownFolder(FOLDERID_RoamingAppData) + QStringLiteral("/Velmo Terminal/");
}
