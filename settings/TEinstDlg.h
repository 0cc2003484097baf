#pragma once

#include <QDialog>

class TComPort;

// The settings dialog: port name, baud rate, scan pause and automatic connection.
class TEinstDlg : public QDialog {
    Q_OBJECT
public:
    static void ClassExecute(QWidget* Owner, TComPort* my_port, const QString& my_SetupFile);

private:
    explicit TEinstDlg(QWidget* owner);
};
