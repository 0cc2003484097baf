#include "support/UnitFixture.h"

#include "platform/Folders.h"

#include <QFile>

void UnitFixture::SetUp() {
    SetProgramFolderForTests(programDir.path());
    SetWorkingFolderForTests(workingDir.path());
}

void UnitFixture::TearDown() {
    unit.reset();
    SetProgramFolderForTests(QString());
    SetWorkingFolderForTests(QString());
}

void UnitFixture::WriteFile(const QString& name, const QByteArray& content) {
    QFile file(programDir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray UnitFixture::ReadFile(const QString& name) const {
    QFile file(programDir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void UnitFixture::WritePortSettings(const QString& extraLines) {
    WriteFile(QStringLiteral("comsetup.ini"),
              QStringLiteral("[ComPort]\nPort=%1\n%2")
                  .arg(QString::fromStdString(sim.DevicePath()), extraLines)
                  .toUtf8());
}

void UnitFixture::CreateUnit() {
    unit = std::make_unique<RadioUnit>();
    unit->SetReporter(&reporter);
    // A silent board is given up on quickly; the limit itself is the same code path.
    unit->SetPollsPerCharacter(150);
    unit->Create();
}

void UnitFixture::ConnectToBoard() {
    unit->Connect();
    ASSERT_TRUE(unit->Connected()) << reporter.reports.join(u'|').toStdString();
    sim.ClearReceived();
}
