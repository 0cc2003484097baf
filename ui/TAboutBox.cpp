#include "ui/TAboutBox.h"

#include "ui/Resources.h"
#include "widgets/ClassicFont.h"
#include "widgets/MessageBox.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

const QString kCaption = QStringLiteral("Info");
const QString kProductName = QStringLiteral("KARDO Velmo Terminal");
const QString kVersionPrefix = QStringLiteral("Version: ");
const QString kFunktion = QStringLiteral("für Atmega8 Steuerplatine");
const QString kBestimmungen = QStringLiteral("Bestimmungen:");
const QString kOk = QStringLiteral("OK");
const QString kBetreffPrefix = QStringLiteral("KARDO Velmo Terminal V.");
const QStringList kHinweise = {
    QStringLiteral("Freie Nutzung für Funkamateure."),
    QStringLiteral("Weitergabe nur unverändert und kostenlos."),
    QStringLiteral("Keine Gewähr für Fehlerfreiheit."),
    QStringLiteral("Keine Haftung für Schäden an Geräten."),
    QStringLiteral("Senden nur mit gültiger Amateurfunklizenz."),
    QStringLiteral("Den Bandplan im 2-m-Band einhalten."),
    QStringLiteral("Nur auf freigegebenen Frequenzen senden."),
    QStringLiteral("Vor dem Senden die Frequenz abhören."),
    QStringLiteral("Keine gewerbliche Nutzung ohne Zustimmung."),
    QStringLiteral("Nutzung auf eigene Verantwortung."),
};

const QColor kSkyBlue(166, 202, 240);
const QColor kYellow(255, 255, 0);

constexpr int kClientWidth = 329;
constexpr int kClientHeight = 267;
constexpr int kFunktionWidth = 122;

QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
    auto* widget = new QLabel(text, parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

// The labels size themselves to their text, as the version text is longer than the design's
// "Version: ", and a wider fallback face must not cut the others short.
void growToText(QLabel* widget) {
    const QSize hint = widget->sizeHint();
    widget->resize(qMax(widget->width(), hint.width()), qMax(widget->height(), hint.height()));
}

QPixmap fitted(const QString& resource, const QSize& box) {
    const QPixmap picture(resource);
    if (picture.isNull())
        return picture;
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void setBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

} // namespace

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("AboutBox"));
    InitResources();
    BuildLayout();
    FormCreate();
}

void TAboutBox::BuildLayout() {
    // The board's name would otherwise run past the panel's edge.
    setFont(FittedTo(ClassicFont(), kFunktion, kFunktionWidth));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/velmo-terminal.png")));
    setFixedSize(kClientWidth, kClientHeight);

    // A lowered outer and a raised inner bevel, one pixel each: a sunken box draws exactly
    // that pair of shades.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 313, 225);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    Panel1->setAutoFillBackground(true);
    setBackground(Panel1, kSkyBlue);

    ProgramIcon = label(Panel1, QStringLiteral("ProgramIcon"), QString(), QRect(8, 8, 169, 105));
    ProgramIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgramIcon->setPixmap(fitted(QStringLiteral(":/pictures/about.jpg"), ProgramIcon->size()));

    ProductName =
        label(Panel1, QStringLiteral("ProductName"), kProductName, QRect(184, 24, 113, 13));
    Version = label(Panel1, QStringLiteral("Version"), kVersionPrefix, QRect(184, 48, 41, 13));
    lbFunktion =
        label(Panel1, QStringLiteral("lbFunktion"), kFunktion, QRect(184, 64, kFunktionWidth, 13));
    growToText(ProductName);
    growToText(lbFunktion);

    // Without a palette of its own the mail panel shows its parent's colour until the mouse
    // first comes by.
    pEmail = new QFrame(Panel1);
    pEmail->setObjectName(QStringLiteral("pEmail"));
    pEmail->setGeometry(220, 86, 42, 34);
    pEmail->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pEmail->setLineWidth(1);
    pEmail->setAutoFillBackground(true);

    imgEmail = label(pEmail, QStringLiteral("imgEmail"), QString(), QRect(5, 5, 32, 24));
    imgEmail->setAlignment(Qt::AlignCenter);
    imgEmail->setPixmap(fitted(QStringLiteral(":/pictures/envelope.png"), imgEmail->size()));
    imgEmail->setCursor(Qt::PointingHandCursor);
    imgEmail->setToolTip(QStringLiteral(VELMO_CONTACT_ADDRESS));

    GroupBox1 = new QGroupBox(kBestimmungen, Panel1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 120, 297, 97);

    memHinweise = new QPlainTextEdit(GroupBox1);
    memHinweise->setObjectName(QStringLiteral("memHinweise"));
    memHinweise->setPlainText(kHinweise.join(QLatin1Char('\n')));
    memHinweise->setReadOnly(true);
    // Read-only still lets the user move a cursor and select text to copy, as in a memo.
    memHinweise->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memHinweise->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memHinweise->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memHinweise->setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* groupLayout = new QVBoxLayout(GroupBox1);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->addWidget(memHinweise);

    OKButton = new QPushButton(kOk, this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(127, 236, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // Qt reports a move without a pressed button only to widgets that track the mouse, and
    // ends it at the first one that does not: so Panel1 hears only of moves over its bare
    // area, and the mail panel keeps its colour over the labels, pictures and group box.
    for (QWidget* watched : std::initializer_list<QWidget*>{Panel1, pEmail, imgEmail}) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
    // A move with a button held, though, is handed on to the parent by a control that ignores
    // it; over these controls it is still not a move over the bare panel.
    for (QWidget* control :
         std::initializer_list<QWidget*>{ProgramIcon, ProductName, Version, lbFunktion, GroupBox1})
        control->setAttribute(Qt::WA_NoMousePropagation);

    setTabOrder(memHinweise, OKButton);
    memHinweise->setFocus();
}

void TAboutBox::FormCreate() {
    Version->setText(kVersionPrefix + GetVersion());
    growToText(Version);
}

QString TAboutBox::MailLink() {
    return QStringLiteral("mailto:") + QStringLiteral(VELMO_CONTACT_ADDRESS) +
           QStringLiteral("?subject=") + kBetreffPrefix + GetVersion() + QStringLiteral("&body=");
}

void TAboutBox::imgEmailClick() {
    // Tolerant parsing takes the blanks of the subject as they are: toString() gives the link
    // back unchanged, and only the encoded form handed to the desktop carries them as %20,
    // which mail programs read back as blanks. Whether a mail program opens is not ours to
    // report.
    QDesktopServices::openUrl(QUrl(MailLink(), QUrl::TolerantMode));
}

void TAboutBox::pEmailMouseMove() {
    setBackground(pEmail, kYellow);
}

void TAboutBox::Panel1MouseMove() {
    setBackground(pEmail, kSkyBlue);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        if (watched == pEmail || watched == imgEmail) {
            Guarded([this] { pEmailMouseMove(); }, this);
            return true;
        }
        if (watched == Panel1) {
            Guarded([this] { Panel1MouseMove(); }, this);
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == imgEmail) {
        // The pressed widget grabs the mouse, so this release follows a press on the picture;
        // letting go outside it is no click.
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton &&
            imgEmail->rect().contains(release->position().toPoint())) {
            Guarded([this] { imgEmailClick(); }, this);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    // A dialog takes Escape as cancel; this box closes only through "OK".
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString TAboutBox::FormatVersion(const QString& buildVersion) {
    if (buildVersion.trimmed().isEmpty())
        return QString();
    const QStringList parts = buildVersion.trimmed().split(QLatin1Char('.'));
    if (parts.size() > 4)
        return QString();
    QStringList numbers;
    for (int i = 0; i < 4; ++i) {
        bool ok = true;
        const uint value = i < parts.size() ? parts[i].toUInt(&ok) : 0;
        if (!ok || value > 0xFFFF)
            return QString();
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}

QString TAboutBox::GetVersion() {
    return FormatVersion(QStringLiteral(VELMO_VERSION_TEXT));
}
