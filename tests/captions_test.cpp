#include "platform/ComComboBox.h"
#include "settings/TEinstDlg.h"
#include "support/WindowFixture.h"
#include "ui/TAboutBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Captions that wrap over the lines of their control.
bool wraps(const QWidget* widget) {
    return widget->objectName() == QLatin1String("cbAutoConnect");
}

QString describe(const QWidget* widget, const QString& text, QSize needed, QSize room) {
    return QStringLiteral("%1 \"%2\" (%3 %4px): needs %5x%6, has %7x%8")
        .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName(),
             text, QFontInfo(widget->font()).family())
        .arg(widget->font().pixelSize())
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

// The room a caption is drawn in and the room its text takes, with the control's own font and
// style: after the indicator of a check box or radio button, inside a button's frame, beside
// the margins of a group box's title. Hidden controls are measured too, "Abbrechen" among them.
void measure(QWidget* widget, QStringList& cut) {
    const QFontMetrics metrics(widget->font());
    QStyle* style = widget->style();
    QString text;
    QRect room;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
        room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                              -label->margin());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        text = group->title();
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = text;
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.lineWidth = 1;
        const QRect title =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The style makes the title as wide as its text; it must stay inside the box.
        room = title.intersected(group->rect());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(button))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button))
            contents = QStyle::SE_RadioButtonContents;
        room = style->subElementRect(contents, &option, button);
    } else {
        return;
    }
    if (text.isEmpty())
        return;
    const int flags = Qt::TextShowMnemonic | (wraps(widget) ? Qt::TextWordWrap : 0);
    const QSize needed = metrics.boundingRect(room, flags, text).size();
    if (needed.width() > room.width() || needed.height() > room.height())
        cut << describe(widget, text, needed, room.size());
    // A control that its parent cuts off is not shown whole either.
    QWidget* parent = widget->parentWidget();
    if (parent && parent != widget->window() && !parent->rect().contains(widget->geometry()))
        cut << QStringLiteral("%1 runs past the edge of %2")
                   .arg(widget->objectName(), parent->objectName());
}

QStringList cutCaptions(QWidget& window) {
    QStringList cut;
    for (QWidget* widget : window.findChildren<QWidget*>())
        measure(widget, cut);
    return cut;
}

// In the style the program draws with (the classic Windows one, which the program sets at
// start), whose indicators and frames take their share of each control.
class Captions : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        mBefore = QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        QApplication::setStyle(QStyleFactory::create(mBefore));
    }

private:
    QString mBefore;
};

TEST_F(Captions, TheMainWindowShowsEveryCaptionWhole) {
    CreateWindow();
    window->show();
    const QStringList cut = cutCaptions(*window);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Captions, TheSettingsDialogShowsEveryCaptionWhole) {
    ComComboBox::SetPortLister([] { return QStringList{QStringLiteral("/dev/ttyS0")}; });
    QStringList cut;
    bool reached = false;
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        reached = true;
        cut = cutCaptions(*dialog);
        dialog->accept();
    });
    TComPort port;
    TEinstDlg::ClassExecute(nullptr, &port, workingDir.filePath(QStringLiteral("setvelmo.cfg")));
    ComComboBox::SetPortLister({});
    EXPECT_TRUE(reached);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Captions, TheAboutBoxShowsEveryCaptionWhole) {
    TAboutBox box(nullptr);
    box.show();
    const QStringList cut = cutCaptions(box);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

} // namespace
