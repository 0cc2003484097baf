#include "widgets/SystemBox.h"

#include <QMessageBox>

void ShowSystemBox(const QString& title, const QString& text, bool error, QWidget* parent) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, parent);
    // Texts from the board or the system are never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
