/*
 * Gives the program folder and the working folder, each from its override when one is set and from
 * Qt otherwise. Setters and getters share two static strings, in which empty means no override.
 */
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString& programOverride() {
    static QString folder;
    return folder;
}
QString& workingOverride() {
    static QString folder;
    return folder;
}
QString withSeparator(QString folder) {
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    return folder;
}
} // namespace

QString ProgramFolder() {
    if (!programOverride().isEmpty())
        return programOverride();
    return withSeparator(QCoreApplication::applicationDirPath());
}

QString WorkingFolder() {
    if (!workingOverride().isEmpty())
        return workingOverride();
    return withSeparator(QDir::currentPath());
}

void SetProgramFolderForTests(const QString& folder) {
    // Empty must stay empty: withSeparator would make it "/", and the override could not be
    // cleared.
    programOverride() = folder.isEmpty() ? QString() : withSeparator(folder);
}

void SetWorkingFolderForTests(const QString& folder) {
    workingOverride() = folder.isEmpty() ? QString() : withSeparator(folder);
}
