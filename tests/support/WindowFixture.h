#pragma once

#include "support/BoardFixture.h"
#include "ui/THauptForm.h"
#include "widgets/MessageBox.h"

#include <QStringList>

#include <memory>

class QAction;

// A main window in the fixture's folders, beside the board simulator, with every message box
// recorded instead of shown.
class WindowFixture : public BoardFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    void CreateWindow();
    // Connects through the menu; the simulator's received lines are cleared afterwards.
    void ConnectToBoard();

    template <class T> T* Find(const char* name) const;
    QAction* Action(const char* name) const;
    void Click(const char* button);
    QStringList Messages() const { return messages; }

    std::unique_ptr<THauptForm> window;
    QStringList messages;
    QStringList errors;
    QStringList questions;
};

template <class T> T* WindowFixture::Find(const char* name) const {
    T* widget = window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << "no control " << name;
    return widget;
}
