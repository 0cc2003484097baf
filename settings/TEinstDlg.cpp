/*
 * Shows the settings dialog modally and saves its values on the way out. ClassExecute puts the
 * port and the file's path into a static holder, from which the dialog loads its widgets and to
 * which it returns when saving. The constructor must build the widgets before FormCreate fills
 * them. Accepting and rejecting both end in done(), which runs FormClose first and lets the base
 * class close only afterwards.
 */
#include "settings/TEinstDlg.h"

#include "platform/IniFile.h"
#include "platform/TComPort.h"
#include "settings/GeneralSettings.h"
#include "widgets/ClassicFont.h"
#include "widgets/ComComboBox.h"
#include "widgets/MessageBox.h"
#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <exception>

namespace {

const QString kCaption = QStringLiteral("Einstellungen");
const QString kOk = QStringLiteral("OK");
const QString kAbbrechen = QStringLiteral("Abbrechen");
const QString kComPortGroup = QStringLiteral("COM Port");
const QString kComPortLabel = QStringLiteral("Comport:");
const QString kBaudrateLabel = QStringLiteral("Baudrate:");
const QString kAllgEinstellungen = QStringLiteral("Allgemeine Einstellungen");
const QString kScanPauseLabel = QStringLiteral("Scan Pause (s)");
const QString kAutoConnectCaption = QStringLiteral("Bei Programmstart automatisch connecten");
// Follows the error text when closing fails, so the user knows the way out.
const QString kLeaveHint =
    QStringLiteral("Scheitert das Speichern beim nächsten Schließen wieder, wird der Dialog "
                   "ohne Speichern der allgemeinen Einstellungen geschlossen.");

constexpr int kClientWidth = 327;
constexpr int kClientHeight = 300;

// What ClassExecute hands to the dialog's creation and close handlers.
struct Kept {
    TComPort* port = nullptr;
    QString setupFile;
};

// One holder for the whole program, overwritten by each ClassExecute and not cleared afterwards.
// It does not own the port, which must outlive the dialog.
Kept& kept() {
    static Kept instance;
    return instance;
}

template <typename Widget>
Widget* place(Widget* widget, const QString& name, const QRect& geometry) {
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

// Each label keeps its place and fits its text into it,
// so that it neither gets cut off nor runs under the list beside it.
QLabel* label(const QString& text, QWidget* parent, const QString& name, const QRect& geometry) {
    auto* widget = place(new QLabel(text, parent), name, geometry);
    widget->setFont(FittedTo(widget->font(), text, geometry.width()));
    return widget;
}

// Shared by the drawing and the measuring of the caption, so that the focus frame is computed for
// the same line breaks as the text.
constexpr int kAutoConnectTextFlags =
    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace

void TEinstDlg::ClassExecute(QWidget* Owner, TComPort* my_port, const QString& my_SetupFile) {
    // Set before the dialog exists, because its constructor already reads both values. The port
    // must not be null: FormClose calls it directly.
    kept() = Kept{my_port, my_SetupFile};
    TEinstDlg dialog(Owner);
    dialog.exec();
}

// CustomizeWindowHint turns off the default title bar buttons, so only the hints listed here apply
// and the window gets no minimize or maximize button.
TEinstDlg::TEinstDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("EinstDlg"));
    BuildLayout();
    FormCreate();
}

void TEinstDlg::BuildLayout() {
    // The main window's face, so both windows read alike.
    setFont(ClassicFont());
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/velmo-terminal.png")));
    // The children have absolute positions and no layout manages them, so the window must not
    // change its size.
    setFixedSize(kClientWidth, kClientHeight);

    Bevel1 = place(new QFrame(this), QStringLiteral("Bevel1"), QRect(8, 8, 225, 281));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    OKBtn = place(new QPushButton(kOk, this), QStringLiteral("OKBtn"), QRect(244, 8, 75, 25));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    CancelBtn = place(new QPushButton(kAbbrechen, this), QStringLiteral("CancelBtn"),
                      QRect(244, 38, 75, 25));
    // Rejecting saves as well, since reject() passes through done() just as accept() does.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    CancelBtn->hide();

    gbComPort = place(new QGroupBox(kComPortGroup, this), QStringLiteral("gbComPort"),
                      QRect(16, 16, 209, 89));
    // Coordinates in a group box count from its own corner: this label at (16, 20) lies at (32,
    // 36) in the dialog.
    lbComPort = label(kComPortLabel, gbComPort, QStringLiteral("lbComPort"), QRect(16, 20, 45, 13));
    ComComboBox1 = place(new ComComboBox(ComComboBox::cpPort, gbComPort),
                         QStringLiteral("ComComboBox1"), QRect(64, 16, 105, 21));
    lbBaudrate =
        label(kBaudrateLabel, gbComPort, QStringLiteral("lbBaudrate"), QRect(16, 52, 48, 13));
    ComComboBox2 = place(new ComComboBox(ComComboBox::cpBaudRate, gbComPort),
                         QStringLiteral("ComComboBox2"), QRect(64, 48, 105, 21));

    gbAllgEinstellungen = place(new QGroupBox(kAllgEinstellungen, this),
                                QStringLiteral("gbAllgEinstellungen"), QRect(8, 128, 209, 161));
    lbScanPause = label(kScanPauseLabel, gbAllgEinstellungen, QStringLiteral("lbScanPause"),
                        QRect(16, 28, 71, 13));
    Scanpause = place(new SpinEdit(gbAllgEinstellungen), QStringLiteral("Scanpause"),
                      QRect(120, 25, 49, 21));
    cbAutoConnect = place(new QCheckBox(kAutoConnectCaption, gbAllgEinstellungen),
                          QStringLiteral("cbAutoConnect"), QRect(16, 63, 153, 26));
    // Hands the check box's paint events to eventFilter, which draws the wrapping caption.
    cbAutoConnect->installEventFilter(this);

    // Within "COM Port" the baud rate comes before the port above it.
    setTabOrder(OKBtn, CancelBtn);
    // Each call places its second widget right after its first, so the calls form one chain and
    // must stay in this order. The hidden button is passed over when tabbing.
    setTabOrder(CancelBtn, ComComboBox2);
    setTabOrder(ComComboBox2, ComComboBox1);
    setTabOrder(ComComboBox1, Scanpause);
    setTabOrder(Scanpause, cbAutoConnect);
    OKBtn->setFocus();

    const QScreen* screen =
        parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // Subtracting the dialog's own centre, (163, 149) for 327 by 300, turns the screen's centre
    // into the top left corner. Without a screen the position is left to the system.
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
}

// Runs within the constructor, so an exception from here leaves ClassExecute before exec() is
// reached. Both boxes get their port before they are asked to update from it.
void TEinstDlg::FormCreate() {
    ComComboBox1->SetComPort(kept().port);
    ComComboBox2->SetComPort(kept().port);
    ComComboBox1->UpdateSettings();
    ComComboBox2->UpdateSettings();
    const IniFile ini(kept().setupFile);
    Scanpause->SetAsInteger(ini.ReadInteger(kAllgemein, kScanPauseKey, kScanPauseDefault));
    cbAutoConnect->setChecked(ini.ReadBool(kAllgemein, kAutoConnectKey, false));
}

// Applies the two selections to the port as one group and only then writes the file, so a failure
// to write the file comes after the port has its new values.
void TEinstDlg::FormClose() {
    kept().port->BeginUpdate();
    ComComboBox1->ApplySettings();
    ComComboBox2->ApplySettings();
    kept().port->EndUpdate();
    IniFile ini(kept().setupFile);
    ini.WriteInteger(kAllgemein, kScanPauseKey, Scanpause->AsInteger());
    ini.WriteBool(kAllgemein, kAutoConnectKey, cbAutoConnect->isChecked());
}

// Catches what saving throws, since an exception must not travel through Qt's event handling.
// After a failed first attempt, a later one that succeeds closes in the normal way.
void TEinstDlg::done(int result) {
    try {
        FormClose();
    } catch (const std::exception& e) {
        // The first failure keeps the dialog open, as the user may still cure the cause (a
        // write-protected folder); a second one in this dialog lets the user out, as the box
        // announced.
        if (!mCloseFailed) {
            mCloseFailed = true;
            ShowErrorBox(ErrorBoxText(QString::fromStdString(e.what())) + QStringLiteral("\n\n") +
                             kLeaveHint,
                         this);
            // Without the base class's done() the loop in exec() goes on and the dialog stays
            // open.
            return;
        }
    }
    QDialog::done(result);
}

void TEinstDlg::keyPressEvent(QKeyEvent* event) {
    // The cancel button is hidden, so Escape has nothing to trigger.
    if (event->matches(QKeySequence::Cancel)) {
        // QDialog's own handler would call reject() for Escape, which here would save and close.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TEinstDlg::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the check box from painting itself over the result. The painting has to
    // happen during this event, as Qt allows a painter on a widget only then.
    if (watched == cbAutoConnect && event->type() == QEvent::Paint) {
        PaintAutoConnect();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// A check box draws its caption on one line; this caption wraps over two.
void TEinstDlg::PaintAutoConnect() {
    QStylePainter painter(cbAutoConnect);
    QStyleOptionButton option;
    option.initFrom(cbAutoConnect);
    // initFrom copies the general widget state such as enabled and focus, but not whether the box
    // is checked or pressed; both are added by hand.
    option.state |= cbAutoConnect->isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (cbAutoConnect->isDown())
        option.state |= QStyle::State_Sunken;
    option.text = cbAutoConnect->text();

    // A copy, because the contents area below is still computed from the whole widget's rectangle
    // in option.
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, cbAutoConnect);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);

    const QRect textArea =
        style()->subElementRect(QStyle::SE_CheckBoxContents, &option, cbAutoConnect);
    painter.drawItemText(textArea, kAutoConnectTextFlags, option.palette,
                         cbAutoConnect->isEnabled(), option.text, QPalette::WindowText);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(cbAutoConnect);
        // The frame hugs the wrapped text with one pixel to spare on each side, and is clipped to
        // the widget so that no part falls outside it.
        focus.rect = painter.boundingRect(textArea, kAutoConnectTextFlags, option.text)
                         .adjusted(-1, -1, 1, 1)
                         .intersected(cbAutoConnect->rect());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
