#pragma once

#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "sim/Simulator.h"
#include "ui/THauptForm.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class QAction;

// A main window in a temporary program folder (settings) and a separate temporary working
// folder (display face), with a board simulator on a real pseudo-terminal and every
// message box recorded instead of shown.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "comsetup.ini" (Port = the simulator) and "setvelmo.cfg" into the program folder.
    void WritePortSettings(const QString& extraLines = QString());
    void WriteFile(const QString& name, const QByteArray& content);
    QByteArray ReadFile(const QString& name) const;
    void CreateWindow();
    // Connects through the menu; the simulator's received lines are cleared afterwards.
    void ConnectToBoard();

    template <class T> T* Find(const char* name) const;
    QAction* Action(const char* name) const;
    void Click(const char* button);
    std::vector<std::string> Received() const { return sim.ReceivedLines(); }
    QStringList Messages() const { return messages; }

    sim::Simulator sim;
    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    std::unique_ptr<THauptForm> window;
    QStringList messages;
    QStringList errors;
};

template <class T> T* WindowFixture::Find(const char* name) const {
    T* widget = window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << "no control " << name;
    return widget;
}
