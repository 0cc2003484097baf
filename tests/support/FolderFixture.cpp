/*
 * Gives a test its own program and working folder by overriding the program's paths in SetUp and
 * replacing them again in TearDown; WriteFile and ReadFile work in the program folder.
 */
#include "support/FolderFixture.h"

#include "platform/Folders.h"
#include "platform/PortList.h"

#include <QFile>

void FolderFixture::SetUp() {
    SetProgramFolderForTests(programDir.path());
    SetWorkingFolderForTests(workingDir.path());
    // The machine's own serial ports stay out of the tests: the device folder has none.
    SetStableNamesFolder(programDir.filePath(QStringLiteral("no-devices")));
}

void FolderFixture::TearDown() {
    SetProgramFolderForTests(QString());
    SetWorkingFolderForTests(QString());
    SetStableNamesFolder(QString());
}

void FolderFixture::WriteFile(const QString& name, const QByteArray& content) {
    QFile file(programDir.filePath(name));
    // A failed open leaves only this method; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray FolderFixture::ReadFile(const QString& name) const {
    QFile file(programDir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
