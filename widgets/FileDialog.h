#pragma once

#include <QString>

#include <functional>

class QWidget;

// The file dialogs of the window's channel list. Tests install a chooser so that no test
// waits on a dialog.
enum class FileChoice { Open, Save };
using FileChooser = std::function<QString(FileChoice choice, const QString& caption)>;

// The file the user chose for a CHIRP channel list (*.csv); empty when the dialog was
// cancelled. A chooser, when installed, answers instead.
QString ChooseListFile(FileChoice choice, const QString& caption, QWidget* parent = nullptr);

// Replaces the dialogs by the chooser; an empty chooser restores them.
void SetFileChooser(FileChooser chooser);
