#include "settings/TEinstDlg.h"

TEinstDlg::TEinstDlg(QWidget* owner) : QDialog(owner) {}

void TEinstDlg::ClassExecute(QWidget* Owner, TComPort*, const QString&) {
    TEinstDlg dialog(Owner);
    dialog.exec();
}
