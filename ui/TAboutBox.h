#pragma once

#include <QDialog>

// The "Info" box: product, version, the board it serves, usage terms and a mail link.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner);

    // The program's version as four numbers joined by "." (2.1.1.0); empty when the build
    // carries none. Needs no box: the main window's title uses it first.
    static QString GetVersion();
    // The version text made from a build's version string: up to four numbers, each an
    // unsigned 16-bit number written without leading zeros, missing ones counted as 0.
    static QString FormatVersion(const QString& buildVersion);
};
