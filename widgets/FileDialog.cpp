/*
 * Gets a channel list's file name from one replaceable function: an installed chooser answers
 * first, and Qt's file dialogs run only while it is empty.
 */
#include "widgets/FileDialog.h"

#include <QFileDialog>

namespace {
// Built on first use, so it exists whenever SetFileChooser is called.
FileChooser& chooser() {
    static FileChooser instance;
    return instance;
}
const QString kFilter = QStringLiteral("CHIRP-Kanalliste (*.csv);;Alle Dateien (*)");
const QString kVorschlag = QStringLiteral("kanalliste.csv");
} // namespace

QString ChooseListFile(FileChoice choice, const QString& caption, QWidget* parent) {
    if (chooser())
        return chooser()(choice, caption);
    return choice == FileChoice::Save
               ? QFileDialog::getSaveFileName(parent, caption, kVorschlag, kFilter)
               : QFileDialog::getOpenFileName(parent, caption, QString(), kFilter);
}

void SetFileChooser(FileChooser c) {
    chooser() = std::move(c);
}
