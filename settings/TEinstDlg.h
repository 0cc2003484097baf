#pragma once

#include <QDialog>

class ComComboBox;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class SpinEdit;
class TComPort;

// The settings dialog: port name, baud rate, scan pause and automatic connection. It has no
// way to discard changes: every way of closing gives the port the two selections and writes
// the general settings file, and Escape does nothing.
class TEinstDlg : public QDialog {
    Q_OBJECT
public:
    // Creates the dialog, runs it modally and destroys it. Throws, without showing anything,
    // when the system's list of serial ports cannot be read.
    static void ClassExecute(QWidget* Owner, TComPort* my_port, const QString& my_SetupFile);

    // Every closing comes through here.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TEinstDlg(QWidget* owner);
    void BuildLayout();
    void FormCreate();
    void FormClose();
    void PaintAutoConnect();

    QFrame* Bevel1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QGroupBox* gbComPort = nullptr;
    QLabel* lbComPort = nullptr;
    ComComboBox* ComComboBox1 = nullptr;
    QLabel* lbBaudrate = nullptr;
    ComComboBox* ComComboBox2 = nullptr;
    QGroupBox* gbAllgEinstellungen = nullptr;
    QLabel* lbScanPause = nullptr;
    SpinEdit* Scanpause = nullptr;
    QCheckBox* cbAutoConnect = nullptr;

    bool mCloseFailed = false;
};
