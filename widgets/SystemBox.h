#pragma once

#include <QString>

class QWidget;

// One modal box of the system's kind with an OK button: on Windows its own message box
// (MessageBoxW), elsewhere Qt's. The error kind carries the error icon. Line breaks are LF.
void ShowSystemBox(const QString& title, const QString& text, bool error, QWidget* parent);
