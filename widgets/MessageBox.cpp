#include "widgets/MessageBox.h"

#include "widgets/SystemBox.h"

#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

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
int gBoxesShowing = 0;
bool gQuestionAnswer = false;

// Counted while open: a system's own box is no Qt widget that Qt could name as modal.
void showCounted(const QString& text, bool error, QWidget* parent) {
    ++gBoxesShowing;
    struct Done {
        ~Done() { --gBoxesShowing; }
    } done;
    ShowSystemBox(ApplicationTitle(), text, error, parent);
}

// A box breaks its lines at LF and would draw a CR as a blank. The device information ends
// each line with LF CR, so the CR of every such pair (or of a CR LF pair) goes, and a CR on
// its own breaks the line as it would on the classic system. The caller's text is unchanged.
QString shownText(const QString& text) {
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            shown += QLatin1Char('\n');
            const QChar partner = c == QLatin1Char('\n') ? QLatin1Char('\r') : QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == partner)
                ++i;
        } else {
            shown += c;
        }
    }
    return shown;
}
} // namespace

void SetApplicationTitle(const QString& t) {
    title() = t;
}
QString ApplicationTitle() {
    return title();
}

bool BoxShowing() {
    return gBoxesShowing > 0;
}

void SetBoxRecorder(BoxRecorder r) {
    recorder() = std::move(r);
}

void ShowMessage(const QString& text, QWidget* parent) {
    if (recorder()) {
        recorder()(BoxKind::Message, text);
        return;
    }
    showCounted(shownText(text), false, parent);
}

void ShowMessage(const QString& text, const QImage& picture, QWidget* parent) {
    if (recorder()) {
        recorder()(BoxKind::Message, text);
        return;
    }
    if (picture.isNull()) {
        showCounted(shownText(text), false, parent);
        return;
    }
    ++gBoxesShowing;
    struct Done {
        ~Done() { --gBoxesShowing; }
    } done;
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), shownText(text), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setIconPixmap(QPixmap::fromImage(picture));
    box.exec();
}

void ShowErrorBox(const QString& text, QWidget* parent) {
    const QString shown = ErrorBoxText(text);
    if (recorder()) {
        recorder()(BoxKind::Error, shown);
        return;
    }
    showCounted(shownText(shown), true, parent);
}

bool AskQuestion(const QString& text, QWidget* parent) {
    if (recorder()) {
        recorder()(BoxKind::Question, text);
        return gQuestionAnswer;
    }
    ++gBoxesShowing;
    struct Done {
        ~Done() { --gBoxesShowing; }
    } done;
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), shownText(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Nein"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SetQuestionAnswer(bool yes) {
    gQuestionAnswer = yes;
}

void Guarded(const std::function<void()>& handler, QWidget* parent) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(e.what()), parent);
    }
}
