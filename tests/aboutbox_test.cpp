/*
 * Drives the info dialog the way a user would and checks what it shows and does: texts, pictures,
 * geometry, window flags, mail link, hover colour, keyboard focus and closing. The fixture shows a
 * fresh, ownerless dialog for each of its tests and diverts mailto links to a catcher, so a click
 * is judged by the URL that arrives there. Widgets are looked up by object name, which makes those
 * names part of what the tests pin down. The tests of centring and modal running build their own
 * dialog, because they need an owner or must not show it beforehand.
 */
#include "ui/TAboutBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kYellow(255, 255, 0);

// Takes the mailto links the desktop would hand to a mail program.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;

public Q_SLOTS:
    // Has to stay a slot named "open": QDesktopServices finds it by that name at run time, so a
    // rename compiles but catches nothing.
    void open(const QUrl& url) { urls << url; }
};

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler is registered for the whole process, not for this fixture. TearDown has to
        // remove it, or later mailto links would go to a destroyed catcher.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        box.show();
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }

    template <typename T = QWidget> T* Find(const char* name) const {
        auto* widget = box.findChild<T*>(QLatin1String(name));
        // EXPECT does not stop the test, so a missing name is reported and then null is returned;
        // a caller that dereferences it crashes after that message.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // As a name, so that a failure reads #ffff00 rather than bytes.
    std::string MailPanelColour() const {
        return Find("pEmail")->palette().color(QPalette::Window).name().toStdString();
    }
    QPlainTextEdit* Memo() const { return Find<QPlainTextEdit>("memHinweise"); }

    // Moves the mouse to a point of a widget the way the window does: the event goes to the
    // topmost widget there, and Qt passes it up through the parents that ignore it.
    void MoveOver(QWidget* widget, QPoint pos, Qt::MouseButtons held) {
        // QPoint(0, 0) counts as null, so a default point means the widget's centre and the top
        // left pixel cannot be asked for.
        if (pos.isNull())
            pos = widget->rect().center();
        const QPoint at = widget->mapTo(&box, pos);
        QWidget* top = box.childAt(at);
        // A failed ASSERT leaves only this helper. The calling test goes on and compares the
        // colour without a move having been sent.
        ASSERT_EQ(top, widget) << "covered at " << at.x() << "," << at.y() << " by "
                               << (top ? top->objectName().toStdString() : "nothing");
        // Qt does not deliver a move without a held button to a widget that has mouse tracking
        // off, so `held` can change which widgets see the event.
        QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, held,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }

    MailCatcher catcher;
    TAboutBox box{nullptr};
};

TEST_F(AboutBox, ShowsProductVersionBoardAndTenLinesOfTerms) {
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Info"));
    EXPECT_FALSE(box.windowIcon().isNull());
    EXPECT_EQ(Find<QLabel>("ProductName")->text(), QStringLiteral("KARDO Velmo Terminal"));
    EXPECT_EQ(Find<QLabel>("Version")->text(), QStringLiteral("Version: 1.0.0.0"));
    EXPECT_EQ(Find<QLabel>("lbFunktion")->text(), QStringLiteral("für Atmega8 Steuerplatine"));
    EXPECT_EQ(Find<QGroupBox>("GroupBox1")->title(), QStringLiteral("Bestimmungen:"));
    EXPECT_EQ(Find<QPushButton>("OKButton")->text(), QStringLiteral("OK"));
    EXPECT_TRUE(Find<QPushButton>("OKButton")->isDefault());

    EXPECT_TRUE(Memo()->isReadOnly());
    const QStringList lines = Memo()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 10);
    for (const QString& line : lines)
        EXPECT_FALSE(line.trimmed().isEmpty());
    EXPECT_EQ(Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The whole version text is readable, not cut to the width of "Version: ".
    auto* version = Find<QLabel>("Version");
    EXPECT_GE(version->width(), version->sizeHint().width());
}

TEST_F(AboutBox, PicturesAreLoadedAndFitTheirFrames) {
    const QPixmap program = Find<QLabel>("ProgramIcon")->pixmap();
    ASSERT_FALSE(program.isNull());
    EXPECT_EQ(program.size(), QSize(169, 105));
    // The square envelope shrinks to the picture's height, keeping its shape.
    const QPixmap envelope = Find<QLabel>("imgEmail")->pixmap();
    ASSERT_FALSE(envelope.isNull());
    EXPECT_EQ(envelope.size(), QSize(24, 24));
}

TEST_F(AboutBox, ControlsStandWhereTheLayoutPutsThem) {
    struct Row {
        const char* name;
        QRect geometry;
    };
    // Each rectangle is relative to the widget's parent. The envelope's 32x24 at (5,5) leaves a
    // rim of 5 pixels inside the 42x34 mail panel (5 + 32 + 5 and 5 + 24 + 5), which the mouse
    // tests below aim at.
    const Row rows[] = {
        {"Panel1", {8, 8, 313, 225}},     {"ProgramIcon", {8, 8, 169, 105}},
        {"pEmail", {220, 86, 42, 34}},    {"imgEmail", {5, 5, 32, 24}},
        {"GroupBox1", {8, 120, 297, 97}}, {"OKButton", {127, 236, 75, 25}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Find(row.name)->geometry(), row.geometry) << row.name;
    EXPECT_EQ(Find("ProductName")->pos(), QPoint(184, 24));
    EXPECT_EQ(Find("Version")->pos(), QPoint(184, 48));
    EXPECT_EQ(Find("lbFunktion")->pos(), QPoint(184, 64));

    // The memo fills the group box below its title.
    const QRect memo = Memo()->geometry();
    EXPECT_TRUE(Find("GroupBox1")->rect().contains(memo));
    EXPECT_GT(memo.top(), 0);
    EXPECT_GT(memo.width(), 280);
    EXPECT_GT(memo.height(), 70);

    EXPECT_EQ(box.size(), QSize(329, 267));
    // Equal limits mean that the user cannot resize the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
}

TEST_F(AboutBox, HasATitleBarWithoutButtons) {
    const Qt::WindowFlags flags = box.windowFlags();
    // The window type is a value spread over several bits, so it is masked and compared whole
    // instead of being tested like the hints below.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    for (Qt::WindowType button :
         {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags & button) << button;
}

TEST(AboutBoxOwner, OpensCentredOnItsOwner) {
    QWidget owner;
    owner.setGeometry(100, 80, 445, 278);
    TAboutBox box(&owner);
    box.show();
    // Odd and even sizes round the halves differently.
    EXPECT_LE((box.geometry().center() - owner.geometry().center()).manhattanLength(), 1);
}

TEST_F(AboutBox, MailLinkIsPlainTextWithBlanks) {
    EXPECT_EQ(TAboutBox::MailLink(),
              QStringLiteral("mailto:") + QStringLiteral(VELMO_CONTACT_ADDRESS) +
                  QStringLiteral("?subject=KARDO Velmo Terminal V.1.0.0.0&body="));
}

TEST_F(AboutBox, ClickOnEnvelopeHandsTheLinkToTheDesktop) {
    QTest::mouseClick(Find("imgEmail"), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 1);
    // toString() shows encoded blanks as blanks again, so it can be compared with the plain text
    // of the link.
    EXPECT_EQ(catcher.urls[0].toString(), TAboutBox::MailLink());
    EXPECT_EQ(catcher.urls[0].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(catcher.urls[0].path(), QStringLiteral(VELMO_CONTACT_ADDRESS));
    EXPECT_TRUE(box.isVisible());
}

TEST_F(AboutBox, OnlyALeftClickCompletedOnTheEnvelopeOpensTheLink) {
    QWidget* envelope = Find("imgEmail");
    QTest::mouseClick(envelope, Qt::RightButton);
    QTest::mouseClick(Find("pEmail"), Qt::LeftButton, {}, QPoint(2, 2));
    // Pressed on the envelope, let go beside it.
    QTest::mousePress(envelope, Qt::LeftButton);
    // The point is in the envelope's own coordinates: x = 40 lies outside its width of 32. The
    // envelope still receives the release, as a widget does while it holds the mouse after a
    // press.
    QTest::mouseRelease(envelope, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(AboutBox, MailPanelLightsUpAndOnlyTheBarePanelResetsIt) {
    EXPECT_EQ(MailPanelColour(), kSkyBlue.name().toStdString());

    auto* groupBox = Find("GroupBox1");
    const Qt::MouseButtons none = Qt::NoButton;
    const Qt::MouseButtons held = Qt::LeftButton;
    struct Step {
        QWidget* widget;
        QPoint pos;
        Qt::MouseButtons buttons;
        QColor colour;
        const char* what;
    };
    // The order matters, since the colour carries over from step to step. The labels, pictures and
    // memo expect yellow only because the rim step lit the panel before them, and "Version"
    // expects blue because the bevel step had just reset it; together they show that these widgets
    // neither light nor reset it. The memo is entered through its viewport, the topmost widget
    // there.
    const Step steps[] = {
        {Find("imgEmail"), {}, none, kYellow, "envelope"},
        {Find("Panel1"), {190, 100}, none, kSkyBlue, "bare panel"},
        {Find("pEmail"), {2, 2}, none, kYellow, "mail panel's rim"},
        {Find("ProductName"), {}, none, kYellow, "label"},
        {Find("ProgramIcon"), {}, none, kYellow, "large picture"},
        {groupBox, {4, 2}, none, kYellow, "group box"},
        {Memo()->viewport(), {}, none, kYellow, "memo"},
        {Find("lbFunktion"), {}, held, kYellow, "label, button held"},
        {groupBox, {4, 2}, held, kYellow, "group box, button held"},
        {Memo()->viewport(), {}, held, kYellow, "memo, button held"},
        {Find("Panel1"), {1, 1}, none, kSkyBlue, "panel's bevel"},
        {Find("Version"), {}, none, kSkyBlue, "label after the reset"},
        {Find("pEmail"), {40, 32}, none, kYellow, "mail panel's far corner"},
        {Find("Panel1"), {300, 110}, held, kSkyBlue, "bare panel, button held"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        MoveOver(step.widget, step.pos, step.buttons);
        EXPECT_EQ(MailPanelColour(), step.colour.name().toStdString());
    }
}

TEST_F(AboutBox, TheMemoHasTheFocusAndTabGoesOnlyToOk) {
    auto* ok = Find("OKButton");
    // Asks the box for its own focus widget, which does not depend on the window being active on
    // the desktop.
    EXPECT_EQ(box.focusWidget(), Memo());
    QTest::keyClick(Memo(), Qt::Key_Tab);
    EXPECT_EQ(box.focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Tab);
    EXPECT_EQ(box.focusWidget(), Memo());
    QTest::keyClick(Memo(), Qt::Key_Backtab);
    EXPECT_EQ(box.focusWidget(), ok);

    // Nothing else can be reached by keyboard or click.
    QStringList focusable;
    for (QWidget* widget : box.findChildren<QWidget*>()) {
        if (widget->focusPolicy() != Qt::NoFocus && widget->isVisibleTo(&box))
            focusable << widget->objectName();
    }
    // Sorted because findChildren follows the widget tree; capitals sort first, hence OKButton
    // before memHinweise.
    focusable.sort();
    EXPECT_EQ(focusable, QStringList({QStringLiteral("OKButton"), QStringLiteral("memHinweise")}));
}

TEST_F(AboutBox, EscapeLeavesTheBoxOpen) {
    // 42 is neither Accepted (1) nor Rejected (0), so a close by Escape would show as an
    // overwritten result even if the box were still visible.
    box.setResult(42);
    QTest::keyClick(Memo(), Qt::Key_Escape);
    QTest::keyClick(Find("OKButton"), Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.result(), 42);
}

TEST_F(AboutBox, OkClosesWithAccepted) {
    QTest::mouseClick(Find("OKButton"), Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

// The main window opens the box modally and waits for it.
TEST(AboutBoxModal, ExecReturnsAcceptedWhenOkIsPressed) {
    TAboutBox box(nullptr);
    // Must be queued before exec(), which blocks; the click then runs inside exec()'s own event
    // loop.
    QTimer::singleShot(
        0, &box, [&box] { box.findChild<QPushButton*>(QStringLiteral("OKButton"))->click(); });
    // Should the click go astray, the test fails instead of waiting for ever.
    QTimer::singleShot(5000, &box, [&box] { box.done(-1); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
}

} // namespace

#include "aboutbox_test.moc"
