/*
 * Shows messages and errors in modal boxes, or hands them to a recorder while one is set, so that
 * no window opens. Title and recorder are static and shared by all callers. Guarded runs a handler
 * and sends what it throws through ShowErrorBox.
 */
#include "platform/MessageBox.h"

#include <QMessageBox>

#include <exception>

namespace {
BoxRecorder& recorder() {
    static BoxRecorder instance;
    return instance;
}
QString& title() {
    static QString instance;
    return instance;
}
} // namespace

void SetApplicationTitle(const QString& t) {
    title() = t;
}
QString ApplicationTitle() {
    return title();
}

void SetBoxRecorder(BoxRecorder r) {
    recorder() = std::move(r);
}

void ShowMessage(const QString& text, QWidget* parent) {
    if (recorder()) {
        recorder()(BoxKind::Message, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

// "Fehler" becomes "Fehler.", while a text that already ends in a full stop stays as it is.
QString ErrorBoxText(const QString& text) {
    if (text.endsWith(QLatin1Char('.')))
        return text;
    return text + QLatin1Char('.');
}

void ShowErrorBox(const QString& text, QWidget* parent) {
    const QString shown = ErrorBoxText(text);
    if (recorder()) {
        recorder()(BoxKind::Error, shown);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), shown, QMessageBox::Ok, parent);
    box.exec();
}

void Guarded(const std::function<void()>& handler, QWidget* parent) {
    try {
        handler();
    } catch (const std::exception& e) {
        // fromStdString reads the text as UTF-8. Exceptions not derived from std::exception pass
        // on to the caller.
        ShowErrorBox(QString::fromStdString(e.what()), parent);
    }
}
