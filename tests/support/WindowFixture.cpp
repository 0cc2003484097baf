/*
 * Runs a real main window against the simulated board: SetUp diverts message boxes into three
 * lists by kind, then a test calls CreateWindow and ConnectToBoard, in that order, before it uses
 * menu items and buttons.
 */
#include "support/WindowFixture.h"

#include "ui/THauptForm.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <chrono>

void WindowFixture::SetUp() {
    BoardFixture::SetUp();
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    SetBoxRecorder([this](BoxKind kind, const QString& text) {
        (kind == BoxKind::Message    ? messages
         : kind == BoxKind::Question ? questions
                                     : errors)
            << text;
    });
}

void WindowFixture::TearDown() {
    // The window goes first, so that a box it raises while closing still reaches the recorder.
    window.reset();
    SetBoxRecorder(nullptr);
    BoardFixture::TearDown();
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
    // A missing item fails the test here, yet the null pointer is still returned.
    EXPECT_NE(action, nullptr) << "no menu item " << name;
    return action;
}

void WindowFixture::Click(const char* button) {
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
}
