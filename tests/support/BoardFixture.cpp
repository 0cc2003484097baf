/*
 * Redirects the program's folder look-ups to temporary folders for the length of one test, and
 * writes a comsetup.ini that leads to the simulator's device.
 */
#include "support/BoardFixture.h"

#include "platform/PortList.h"

#include "platform/Folders.h"

#include <QFile>

void BoardFixture::SetUp() {
    SetProgramFolderForTests(programDir.path());
    SetWorkingFolderForTests(workingDir.path());
    // The machine's own serial ports stay out of the tests: the device folder has none.
    SetStableNamesFolder(programDir.filePath(QStringLiteral("no-devices")));
}

void BoardFixture::TearDown() {
    SetProgramFolderForTests(QString());
    SetWorkingFolderForTests(QString());
    SetStableNamesFolder(QString());
}

void BoardFixture::WriteFile(const QString& name, const QByteArray& content) {
    QFile file(programDir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray BoardFixture::ReadFile(const QString& name) const {
    QFile file(programDir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both values go in through a single arg call, so a %1 inside extraLines stays as written. A bare
// key=value line lands in [ComPort], below Port.
void BoardFixture::WritePortSettings(const QString& extraLines) {
    WriteFile(QStringLiteral("comsetup.ini"),
              QStringLiteral("[ComPort]\nPort=%1\n%2")
                  .arg(QString::fromStdString(sim.DevicePath()), extraLines)
                  .toUtf8());
}
