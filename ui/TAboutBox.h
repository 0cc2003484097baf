#pragma once

#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The "Info" box, 329 x 267 inside its frame:
//
//   Panel1 (sky blue)  ProgramIcon            ProductName, Version, lbFunktion
//                                             pEmail holding imgEmail, the mail link
//                      GroupBox1 "Bestimmungen:" filled by memHinweise, the usage terms
//   OKButton
//
// Only "OK" closes it: no title-bar buttons, and Escape does nothing. The mail panel turns
// yellow under the mouse and back to sky blue only over the bare panel, so the highlight
// stays while the mouse passes over the other controls.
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
    // The link behind the envelope: contact address, a subject naming program and version,
    // an empty body. Kept as plain text, blanks and all.
    static QString MailLink();

    // Handlers, named after their control and event.
    void imgEmailClick();
    void pEmailMouseMove();
    void Panel1MouseMove();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildLayout();
    void FormCreate();

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* lbFunktion = nullptr;
    QFrame* pEmail = nullptr;
    QLabel* imgEmail = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPlainTextEdit* memHinweise = nullptr;
    QPushButton* OKButton = nullptr;
};
