#include "support/WindowFixture.h"

#include "platform/Folders.h"
#include "ui/THauptForm.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <chrono>

void WindowFixture::SetUp() {
    SetProgramFolderForTests(programDir.path());
    SetWorkingFolderForTests(workingDir.path());
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    SetBoxRecorder([this](BoxKind kind, const QString& text) {
        (kind == BoxKind::Message ? messages : errors) << text;
    });
}

void WindowFixture::TearDown() {
    window.reset();
    SetBoxRecorder(nullptr);
    SetProgramFolderForTests(QString());
    SetWorkingFolderForTests(QString());
}

void WindowFixture::WriteFile(const QString& name, const QByteArray& content) {
    QFile file(programDir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray WindowFixture::ReadFile(const QString& name) const {
    QFile file(programDir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WindowFixture::WritePortSettings(const QString& extraLines) {
    WriteFile(QStringLiteral("comsetup.ini"),
              QStringLiteral("[ComPort]\nPort=%1\n%2")
                  .arg(QString::fromStdString(sim.DevicePath()), extraLines)
                  .toUtf8());
}

void WindowFixture::CreateWindow() {
    window = std::make_unique<THauptForm>();
    // A silent board is given up on quickly; the limit itself is the same code path.
    window->SetPollsPerCharacter(150);
}

void WindowFixture::ConnectToBoard() {
    Action("Connect")->trigger();
    ASSERT_TRUE(window->Port().Connected()) << errors.join(QLatin1Char('|')).toStdString();
    sim.ClearReceived();
}

QAction* WindowFixture::Action(const char* name) const {
    auto* action = window->findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(action, nullptr) << "no menu item " << name;
    return action;
}

void WindowFixture::Click(const char* button) {
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
}
