#include "settings/TEinstDlg.h"
#include "support/FolderFixture.h"
#include "ui/TAboutBox.h"
#include "ui/THauptForm.h"
#include "widgets/ComComboBox.h"
#include "widgets/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <memory>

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

QString caption(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

QStringList cutCaptions(QWidget& window) {
    QStringList cut;
    for (QWidget* widget : window.findChildren<QWidget*>())
        measure(widget, cut);
    return cut;
}

// Captions whose own face (not a face Qt falls back to for single characters) cannot draw
// each of their characters, as when the system lacks the classic face and Qt takes the
// display's seven-segment face for it. The display itself is the one control in that face.
QStringList captionsInTheWrongFace(QWidget& window) {
    QStringList wrong;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->objectName() == QLatin1String("lbFrequenz"))
            continue;
        const QString text = caption(widget).remove(QLatin1Char('&'));
        const QRawFont face = QRawFont::fromFont(widget->font());
        for (const QChar c : text) {
            if (!c.isSpace() && !face.supportsCharacter(c)) {
                wrong << QStringLiteral("%1 \"%2\" is drawn in %3, which has no '%4'")
                             .arg(widget->objectName(), text, QFontInfo(widget->font()).family())
                             .arg(c);
                break;
            }
        }
    }
    return wrong;
}

QStringList faultsOf(QWidget& window) {
    return cutCaptions(window) + captionsInTheWrongFace(window);
}

// In the style the program draws with (the classic Windows one, which the program sets at
// start), whose indicators and frames take their share of each control. Board-free, so that
// it runs under Wine with Windows' own fonts too.
class Captions : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        SetApplicationTitle(QStringLiteral("Velmo Terminal"));
        SetBoxRecorder([](BoxKind, const QString&) {});
        mBefore = QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    }
    void TearDown() override {
        window.reset();
        SetBoxRecorder(nullptr);
        QApplication::setStyle(QStyleFactory::create(mBefore));
        FolderFixture::TearDown();
    }

    std::unique_ptr<THauptForm> window;

private:
    QString mBefore;
};

TEST_F(Captions, TheMainWindowShowsEveryCaptionWholeInATextFace) {
    window = std::make_unique<THauptForm>();
    window->show();
    const QStringList faults = faultsOf(*window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // The display keeps its own face.
    auto* display = window->findChild<QLabel*>(QStringLiteral("lbFrequenz"));
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(QFontInfo(display->font()).family().toStdString(), "7 Segment");
}

TEST_F(Captions, TheSettingsDialogShowsEveryCaptionWholeInATextFace) {
    ComComboBox::SetPortLister([] { return QStringList{QStringLiteral("/dev/ttyS0")}; });
    // The display's face is registered while the window lives, as when the program runs.
    window = std::make_unique<THauptForm>();
    QStringList faults;
    bool reached = false;
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        reached = true;
        faults = faultsOf(*dialog);
        dialog->accept();
    });
    TComPort port;
    TEinstDlg::ClassExecute(nullptr, &port, workingDir.filePath(QStringLiteral("setvelmo.cfg")));
    ComComboBox::SetPortLister({});
    EXPECT_TRUE(reached);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Captions, TheAboutBoxShowsEveryCaptionWholeInATextFace) {
    window = std::make_unique<THauptForm>();
    TAboutBox box(nullptr);
    box.show();
    const QStringList faults = faultsOf(box);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

} // namespace
