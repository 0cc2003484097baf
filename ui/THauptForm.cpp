/*
 * Builds the main window and joins it to mUnit, which does the work on the radio. User actions go
 * through RunHandler to a handler that calls mUnit; the unit's change signals come back to the
 * Show methods, which copy its state into the widgets. While mUnit serves a client, those updates
 * are only noted in mPending and shown later by CatchUp. mShowing keeps values set by the window
 * from being taken for user input, and mHandlerDepth lets the message about a lost line wait for
 * the outermost handler.
 */
#include "ui/THauptForm.h"

#include "core/Scan.h"
#include "platform/Folders.h"
#include "settings/TEinstDlg.h"
#include "tuning/FrequencyModel.h"
#include "ui/ChannelScrollBar.h"
#include "ui/Resources.h"
#include "ui/TAboutBox.h"
#include "widgets/ClassicFont.h"
#include "widgets/ComLed.h"
#include "widgets/FileDialog.h"
#include "widgets/MessageBox.h"
#include "widgets/RadioGroup.h"
#include "widgets/StatusBar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>

#include <cmath>
#include <utility>

namespace {

const QString kTitelPrefix = QStringLiteral("KARDO Velmo Terminal V.");
const QString kFontFile = QStringLiteral("sevenseg.ttf");
const QString kFontResource = QStringLiteral(":/SEVENSEG/MYFONT");
const QString kFontFace = QStringLiteral("7 Segment");
const QString kWebZugang = QStringLiteral("\r\n\r\n%1\r\nZugangsschlüssel: %2");
const QString kKanalliste = QStringLiteral("Kanalliste");
const QString kKanaeleExportieren = QStringLiteral("Kanäle exportieren (CHIRP CSV)…");
const QString kKanaeleImportieren = QStringLiteral("Kanäle importieren (CHIRP CSV)…");
const QString kStatusTrenner = QStringLiteral(" – ");

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kDisplayBackground(240, 251, 255);
const QColor kMoneyGreen(192, 220, 192);
// The classic colour of the end of an inactive title bar's gradient.
const QColor kInactiveCaptionGradient(215, 228, 242);

constexpr int kClientWidth = 445;
constexpr int kClientHeight = 278;

// A plain child widget paints no background of its own, so the palette colour shows only with the
// background fill switched on.
QWidget* panel(QWidget* parent, const QString& name, const QColor& colour, const QRect& geometry) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->setGeometry(geometry);
    return widget;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption,
                    const QRect& geometry) {
    auto* widget = new QPushButton(caption, parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    widget->setAutoDefault(false);
    return widget;
}

} // namespace

// The signals are connected before FormCreate calls mUnit.Create(), so that changes reported
// during creation already reach the widgets made by BuildLayout.
THauptForm::THauptForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("HauptForm"));
    InitResources();
    RegisterDisplayFace();
    BuildLayout();
    mUnit.SetReporter(this);
    // Each handler below asks Later() first: while a client is served the change is only noted
    // under its bit, otherwise the widgets follow at once.
    connect(&mUnit, &RadioUnit::LampChanged, this, [this](int lamp, bool on) {
        if (!Later(kLamps))
            ShowLamp(lamp, on);
    });
    connect(&mUnit, &RadioUnit::StatusChanged, this, [this] {
        if (!Later(kStatus))
            ShowStatus();
    });
    connect(&mUnit, &RadioUnit::TuningChanged, this, [this] {
        if (!Later(kTuning))
            ShowTuning();
    });
    // The scan's text stands in the same panel as the port's state, so both signals share one bit
    // and one Show method.
    connect(&mUnit, &RadioUnit::ScanChanged, this, [this] {
        if (!Later(kStatus))
            ShowStatus();
    });
    connect(&mUnit, &RadioUnit::MemoriesChanged, this, [this] {
        if (!Later(kMemories))
            ShowMemories();
    });
    mCatchUp.setSingleShot(true);
    mCatchUp.setInterval(kCatchUpMs);
    connect(&mCatchUp, &QTimer::timeout, this, &THauptForm::CatchUp);
    FormCreate();
}

// The connections would otherwise last until the QObject base is destroyed, after this class's
// members. A report or signal sent in between would run code of a window that is already half
// gone.
THauptForm::~THauptForm() {
    mUnit.SetReporter(nullptr);
    mUnit.disconnect(this);
}

// Places the widgets at fixed positions, then binds the handlers and sets the tab order. The three
// parts fill the client area from top to bottom: the display is 113 high, the controls 144 and the
// status bar 21, together 278. The widgets belong to their Qt parents, so nothing here is deleted
// by hand.
void THauptForm::BuildLayout() {
    setFont(ClassicFont());
    setWindowIcon(QIcon(QStringLiteral(":/icons/velmo-terminal.png")));

    Connect = menuBar()->addAction(QStringLiteral("Connect    "));
    Connect->setObjectName(QStringLiteral("Connect"));
    Disconnect = menuBar()->addAction(QStringLiteral("Disconnect"));
    Disconnect->setObjectName(QStringLiteral("Disconnect"));
    // ShowStatus later shows exactly one of Connect and Disconnect; until then the window offers
    // Connect.
    Disconnect->setVisible(false);
    Einstellung1 = menuBar()->addAction(QStringLiteral("Einstellung"));
    Einstellung1->setObjectName(QStringLiteral("Einstellung1"));
    Info1 = menuBar()->addAction(QStringLiteral("Info"));
    Info1->setObjectName(QStringLiteral("Info1"));
    connect(Connect, &QAction::triggered, this, [this] { RunHandler([this] { ConnectClick(); }); });
    connect(Disconnect, &QAction::triggered, this,
            [this] { RunHandler([this] { DisconnectClick(); }); });
    connect(Einstellung1, &QAction::triggered, this,
            [this] { RunHandler([this] { Einstellung1Click(); }); });
    connect(Info1, &QAction::triggered, this, [this] { RunHandler([this] { Info1Click(); }); });
    BuildScanMenu();
    // After everything else, so that nothing of the menu bar moves.
    QMenu* kanalliste = menuBar()->addMenu(kKanalliste);
    kanalliste->setObjectName(QStringLiteral("Kanalliste1"));
    KanaeleExportieren1 = kanalliste->addAction(kKanaeleExportieren);
    KanaeleExportieren1->setObjectName(QStringLiteral("KanaeleExportieren1"));
    KanaeleImportieren1 = kanalliste->addAction(kKanaeleImportieren);
    KanaeleImportieren1->setObjectName(QStringLiteral("KanaeleImportieren1"));
    connect(KanaeleExportieren1, &QAction::triggered, this,
            [this] { RunHandler([this] { KanaeleExportieren1Click(); }); });
    connect(KanaeleImportieren1, &QAction::triggered, this,
            [this] { RunHandler([this] { KanaeleImportieren1Click(); }); });

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    pAnzeige =
        panel(client, QStringLiteral("pAnzeige"), kInactiveCaptionGradient, QRect(0, 0, 445, 113));

    lbFrequenz = new QLabel(QStringLiteral("144000 0"), pAnzeige);
    lbFrequenz->setObjectName(QStringLiteral("lbFrequenz"));
    lbFrequenz->setGeometry(8, 8, 281, 73);
    lbFrequenz->setAutoFillBackground(true);
    lbFrequenz->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont display(kFontFace);
    display.setPixelSize(64);
    lbFrequenz->setFont(display);
    QPalette displayPalette = lbFrequenz->palette();
    displayPalette.setColor(QPalette::Window, kDisplayBackground);
    displayPalette.setColor(QPalette::WindowText, kRed);
    lbFrequenz->setPalette(displayPalette);

    freqScrollBar = new ChannelScrollBar(pAnzeige);
    freqScrollBar->setObjectName(QStringLiteral("freqScrollBar"));
    freqScrollBar->setGeometry(8, 88, 281, 17);
    // Starting values for raster item 0: 160 steps of 12,5 kHz span 2000 kHz. ShowTuning replaces
    // the maximum and the value with those of mUnit.
    freqScrollBar->setRange(0, 160);
    freqScrollBar->setValue(0);
    freqScrollBar->setSingleStep(1);
    // With a page step of one as well, the page keys move the slider by a single channel, like the
    // arrow keys.
    freqScrollBar->setPageStep(1);
    // Lets both Tab and a click give the slider the focus, without which its key handling gets no
    // input.
    freqScrollBar->setFocusPolicy(Qt::StrongFocus);

    pStatus =
        panel(pAnzeige, QStringLiteral("pStatus"), kInactiveCaptionGradient, QRect(312, 0, 89, 25));
    ComLedOnOff = new ComLed(kYellow, pStatus);
    ComLedOnOff->setObjectName(QStringLiteral("ComLedOnOff"));
    ComLedOnOff->move(8, 0);
    ComLedTx = new ComLed(kRed, pStatus);
    ComLedTx->setObjectName(QStringLiteral("ComLedTx"));
    ComLedTx->move(32, 0);
    ComLedRx = new ComLed(QColor(0, 255, 0), pStatus);
    ComLedRx->setObjectName(QStringLiteral("ComLedRx"));
    ComLedRx->move(56, 0);

    // Both groups get their captions in the constructor, once a font may be looked up.
    rgRaster =
        new RadioGroup(QStringLiteral("Raster"),
                       {QStringLiteral("12,5 kHz"), QStringLiteral("20    kHz")}, 1, pAnzeige);
    rgRaster->setObjectName(QStringLiteral("rgRaster"));
    rgRaster->setGeometry(312, 25, 89, 49);
    rgRaster->SetItemIndex(0);

    btnFreqSetzen = button(pAnzeige, QStringLiteral("btnFreqSetzen"), QStringLiteral("Setzen"),
                           QRect(312, 80, 89, 25));

    pSteuerung = panel(client, QStringLiteral("pSteuerung"), kMoneyGreen, QRect(0, 113, 445, 144));
    QStringList memories;
    // The captions count from 1 and the items from 0, so "Speicher 1" is item 0. ShowMemories
    // overwrites these texts with the unit's own captions.
    for (int i = 1; i <= 10; ++i)
        memories << QStringLiteral("Speicher %1").arg(i);
    rgSpeicher = new RadioGroup(QStringLiteral("Speicher"), memories, 2, pSteuerung);
    rgSpeicher->setObjectName(QStringLiteral("rgSpeicher"));
    rgSpeicher->setGeometry(0, 0, 313, 137);
    btnRead = button(pSteuerung, QStringLiteral("btnRead"), QStringLiteral("Auslesen"),
                     QRect(328, 8, 73, 25));
    btnWrite = button(pSteuerung, QStringLiteral("btnWrite"), QStringLiteral("Speichern"),
                      QRect(328, 40, 73, 25));
    btnInfo = button(pSteuerung, QStringLiteral("btnInfo"), QStringLiteral("Geräte Info"),
                     QRect(328, 112, 73, 25));

    StatusBar1 = new StatusBar(kYellow, client);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 257, 445, 21);
    // A long port name (/dev/serial/by-id/...) or identification is cut off in the panel; its
    // tooltip shows it whole.
    StatusBar1->AddPanel(350, QStringLiteral("Status"), false, true);
    StatusBar1->AddPanel(50, QString(), true);
    StatusBar1->OnDrawPanel = &THauptForm::StatusBar1DrawPanel;

    // The handlers are bound only now: loading the design values runs none of them.
    connect(freqScrollBar, &QScrollBar::valueChanged, this, [this] {
        // valueChanged also follows changes made by the program. Without this test, ShowTuning
        // would send the unit's own channel back to it as if the user had moved the slider.
        if (!mShowing)
            RunHandler([this] { freqScrollBarChange(); });
    });
    rgRaster->OnClick = [this] {
        if (!mShowing)
            RunHandler([this] { rgRasterClick(); });
    };
    // Selecting a memory has no effect of its own; the unit keeps which one it is.
    rgSpeicher->OnClick = [this] {
        if (!mShowing)
            mUnit.SelectMemory(rgSpeicher->ItemIndex());
    };
    connect(btnFreqSetzen, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnFreqSetzenClick(); }); });
    connect(btnRead, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnReadClick(); }); });
    connect(btnWrite, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnWriteClick(); }); });
    connect(btnInfo, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnInfoClick(); }); });

    // Each call puts its second widget right behind its first, so the chain is built from front to
    // back. With ten memories the loop links nine pairs, and the tenth button then leads on to
    // btnRead.
    setTabOrder(freqScrollBar, rgRaster->Button(0));
    setTabOrder(rgRaster->Button(0), rgRaster->Button(1));
    setTabOrder(rgRaster->Button(1), btnFreqSetzen);
    setTabOrder(btnFreqSetzen, rgSpeicher->Button(0));
    for (int i = 0; i + 1 < rgSpeicher->Count(); ++i)
        setTabOrder(rgSpeicher->Button(i), rgSpeicher->Button(i + 1));
    setTabOrder(rgSpeicher->Button(rgSpeicher->Count() - 1), btnRead);
    setTabOrder(btnRead, btnWrite);
    setTabOrder(btnWrite, btnInfo);
    freqScrollBar->setFocus();

    // Ties the window to the layout's size hint. As the client widget has a fixed size, the user
    // cannot resize the window, and the menu bar's height is added to it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void THauptForm::FormCreate() {
    setWindowTitle(kTitelPrefix + TAboutBox::GetVersion());
    // A display face that cannot be written to disk is reported, and the window is still
    // made whole: without settings and band it would be of no use.
    Guarded([this] { InstallDisplayFont(); }, this);
    mUnit.Create();
}

// Writes and registers the face before the first widget asks for a font: registering a face
// makes Qt forget every font it has looked up so far, which it would then look up again.
void THauptForm::RegisterDisplayFace() {
    // A file already in the working folder is used as it stands, without comparing it with the
    // built-in face. The face then stays empty, which does no harm: only a failed write makes the
    // last statement read it.
    const QString path = WorkingFolder() + kFontFile;
    QByteArray face;
    if (!QFileInfo(path).isFile()) {
        QFile resource(kFontResource);
        if (resource.open(QIODevice::ReadOnly))
            face = resource.readAll();
        // QSaveFile puts the file in place only at commit. A write broken off halfway thus leaves
        // no damaged file that the next start would find and take for the face.
        QSaveFile file(path);
        // QSaveFile's commit does not notice a failed final flush, so that is checked first.
        if (!file.open(QIODevice::WriteOnly) || file.write(face) != face.size() || !file.flush() ||
            !file.commit()) {
            // Only noted here, as the widgets do not exist yet; InstallDisplayFont throws it once
            // the window is built.
            mFontFailure = QStringLiteral("Cannot create file \"%1\". %2")
                               .arg(QFileInfo(path).absoluteFilePath(), file.errorString());
        }
    }
    // Without the file the display still needs its face; it comes from the program itself.
    mFontId = mFontFailure.isEmpty() ? QFontDatabase::addApplicationFont(path)
                                     : QFontDatabase::addApplicationFontFromData(face);
}

// Must run inside Guarded, because it throws the failure noted by RegisterDisplayFace. The label
// gets its font first, so the display is set up even when the exception follows.
void THauptForm::InstallDisplayFont() {
    QFont display = lbFrequenz->font();
    display.setFamily(kFontFace);
    lbFrequenz->setFont(display);
    if (!mFontFailure.isEmpty())
        throw std::runtime_error(mFontFailure.toStdString());
}

void THauptForm::RemoveDisplayFont() {
    // Registration returns -1 on failure, and then there is nothing to remove. Setting the id back
    // to -1 below makes a second call, as after a second close event, do nothing.
    if (mFontId >= 0)
        QFontDatabase::removeApplicationFont(mFontId);
    mFontId = -1;
}

void THauptForm::ZeigePortEinstellung() {
    mUnit.ZeigePortEinstellung();
}

void THauptForm::Report(const QString& text) {
    ShowMessage(text, this);
}

// A box or dialog opened by a handler runs an event loop of its own, so timers and network events
// can arrive while that handler is still unfinished. The depth also covers the stretches in which
// a handler has no box or dialog open.
bool THauptForm::FaceBusy() const {
    return mHandlerDepth > 0 || BoxShowing() || QApplication::activeModalWidget() != nullptr;
}

// A client waits for its answer: the window touches no widget while the client's command
// runs, and paints only a little after the answer has gone out, once the client (often on the
// same computer, and then on the same core) has read it.
bool THauptForm::Later(unsigned aspect) {
    // Outside a client's command nothing is noted, and the caller updates the widgets itself.
    if (!mUnit.ServingClient())
        return false;
    // Bits merge: several tuning changes within one command lead to a single ShowTuning, which
    // reads the state as it is by then.
    mPending |= aspect;
    // Starting a running timer begins its interval anew, so the painting comes kCatchUpMs after
    // the last noted change, not after the first.
    mCatchUp.start();
    return true;
}

void THauptForm::CatchUp() {
    // RunHandler calls this ahead of the timer, which then has nothing left to do.
    mCatchUp.stop();
    // The bits are cleared before anything is shown, so a change noted during the updates below
    // stays pending for the next run instead of being wiped out.
    const unsigned pending = std::exchange(mPending, 0u);
    if (pending & kLamps) {
        // Which lamp changed was not kept, only that one did, so all three are read afresh from
        // mUnit.
        for (int lamp = 0; lamp < 3; ++lamp)
            ShowLamp(lamp, mUnit.Lamp(lamp), false);
    }
    if (pending & kStatus)
        ShowStatus();
    if (pending & kTuning)
        ShowTuning();
    if (pending & kMemories)
        ShowMemories();
}

void THauptForm::ShowLamp(int lamp, bool on, bool paintNow) {
    // The order is that of the unit's lamp numbers, not of the places in the window, where Tx
    // stands left of Rx. The number must be 0, 1 or 2.
    ComLed* const leds[] = {ComLedOnOff, ComLedRx, ComLedTx};
    leds[lamp]->SetState(on, paintNow);
}

void THauptForm::ShowStatus() {
    // The scan's state follows the port's or the board's, in the same panel.
    const QString scan = mUnit.Scanner().Text();
    // The separator appears only between two texts: with an empty scan text the status stands
    // alone.
    StatusBar1->SetPanelText(0, scan.isEmpty() ? mUnit.StatusText()
                                               : mUnit.StatusText() + kStatusTrenner + scan);
    StatusBar1->SetPanelText(1, mUnit.ResultText());
    // Both entries follow the same answer, so one is shown exactly when the other is hidden.
    Connect->setVisible(!mUnit.DisconnectOffered());
    Disconnect->setVisible(mUnit.DisconnectOffered());
}

void THauptForm::ShowTuning() {
    // Setting the raster, the maximum and the value can each set off the handlers bound in
    // BuildLayout; while the flag is set they pass nothing on to mUnit.
    mShowing = true;
    rgRaster->SetItemIndex(mUnit.RasterItem());
    // The maximum goes first because a scroll bar clamps its value to the range: with the maximum
    // still at 100, channel 150 would end up as 100.
    freqScrollBar->setMaximum(mUnit.ChannelMaximum());
    freqScrollBar->setValue(mUnit.Channel());
    mShowing = false;
    lbFrequenz->setText(mUnit.DisplayText());
    // Blue stands for a frequency that mUnit holds confirmed, red for one that is merely chosen.
    // The label starts out red in BuildLayout.
    const QColor colour = mUnit.DisplayConfirmed() ? kBlue : kRed;
    // The palette is replaced only when the colour differs, which spares the label needless
    // updates while the slider is moved.
    if (lbFrequenz->palette().color(QPalette::WindowText) != colour) {
        QPalette palette = lbFrequenz->palette();
        palette.setColor(QPalette::WindowText, colour);
        lbFrequenz->setPalette(palette);
    }
}

void THauptForm::ShowMemories() {
    // As in ShowTuning: a click handler set off by SetItemIndex would otherwise select the memory
    // in mUnit as if the user had done so.
    mShowing = true;
    for (int i = 0; i < rgSpeicher->Count(); ++i)
        rgSpeicher->SetItemText(i, mUnit.MemoryCaption(i));
    rgSpeicher->SetItemIndex(mUnit.SelectedMemoryIndex());
    mShowing = false;
}

void THauptForm::StatusBar1DrawPanel(QPainter& painter, int panel, const QString& text,
                                     const QRect& rect) {
    // Begins with a plain style whatever the painter brings along, so that bold type from an
    // earlier "ERR" cannot carry over to another text.
    QFont font = painter.font();
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    QColor textColour = Qt::black;
    // Only this exact text in the result panel, which ShowStatus fills from ResultText, is drawn
    // red and bold; other results stay black.
    if (panel == 1 && text == QLatin1String("ERR")) {
        textColour = kRed;
        font.setBold(true);
    }
    painter.setFont(font);
    painter.setPen(textColour);
    // Only the cells behind the characters are filled; the bar's yellow shows elsewhere.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(kYellow);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void THauptForm::freqScrollBarChange() {
    mUnit.SetChannel(freqScrollBar->value());
}

void THauptForm::rgRasterClick() {
    mUnit.SetRasterItem(rgRaster->ItemIndex());
}

void THauptForm::btnFreqSetzenClick() {
    mUnit.FreqSetzen();
}

void THauptForm::btnReadClick() {
    mUnit.Auslesen();
}

void THauptForm::btnWriteClick() {
    mUnit.Speichern();
}

// Hands mUnit a function that opens the settings dialog over this window, so the unit does not
// need to know the dialog's class. The function holds a pointer to the window and may be called
// only while the window exists.
RadioUnit::SettingsDialog THauptForm::Dialog() {
    return [this](TComPort& port, const QString& setupFile) {
        TEinstDlg::ClassExecute(this, &port, setupFile);
    };
}

// Runs at every activation of the window, also when it becomes active again after a dialog; mUnit
// decides whether the automatic connection is still due.
void THauptForm::FormActivate() {
    if (!mUnit.AutoConnectDue())
        return;
    // Paints at once instead of waiting for the event loop, which does not get its turn until
    // AutoConnect has returned.
    repaint();
    mUnit.AutoConnect(Dialog());
}

// HeadlessStation calls this method and DisconnectClick directly, without RunHandler, and catches
// their exceptions itself; they must therefore be let through here.
void THauptForm::ConnectClick() {
    mUnit.Connect(Dialog());
}

void THauptForm::DisconnectClick() {
    mUnit.Disconnect();
}

void THauptForm::Einstellung1Click() {
    mUnit.Einstellung(Dialog());
}

void THauptForm::Info1Click() {
    TAboutBox box(this);
    box.exec();
}

void THauptForm::KanaeleExportieren1Click() {
    // The unit first: without a board there is nothing to choose a file for.
    QByteArray csv;
    if (!mUnit.ExportMemories(csv))
        return;
    const QString file = ChooseListFile(FileChoice::Save, kKanaeleExportieren, this);
    if (file.isEmpty())
        return;
    // Whole or not at all: a list left half written would be read as a shorter one.
    QSaveFile out(file);
    // The steps run in this order and stop at the first that fails; a short write counts as a
    // failure too. Without the commit, an older list under the same name stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit()) {
        ShowMessage(kKanallisteNichtGeschrieben.arg(QDir::toNativeSeparators(file),
                                                    out.errorString()),
                    this);
        return;
    }
    ShowMessage(kKanallisteGeschrieben.arg(QDir::toNativeSeparators(file)), this);
}

void THauptForm::KanaeleImportieren1Click() {
    // As "Speichern": without a board, said before anything else is asked.
    if (!mUnit.Connected()) {
        ShowMessage(kMeldungNichtConnected, this);
        return;
    }
    const QString file = ChooseListFile(FileChoice::Open, kKanaeleImportieren, this);
    if (file.isEmpty())
        return;
    // The file is read and judged as a whole before the user is asked anything. If it is rejected,
    // the errors are shown together, one to a line, and nothing goes to the unit.
    const MemoryCsvResult list = ReadMemoryCsvFile(file);
    if (!list.Accepted()) {
        ShowMessage(kKanallisteAbgelehnt.arg(QDir::toNativeSeparators(file)) + u'\n' +
                        list.errors.join(u'\n'),
                    this);
        return;
    }
    // The user sees the entries, one to a line, and the question below them after a blank line.
    // Without consent the import ends here, before anything is handed to mUnit.
    if (!AskQuestion(MemoryListLines(list.entries).join(u'\n') + QStringLiteral("\n\n") +
                         MemoryListQuestion(),
                     this))
        return;
    if (mUnit.ImportMemories(list.entries))
        ShowMessage(kKanallisteGespeichert.arg(list.entries.size()), this);
}

void THauptForm::btnInfoClick() {
    QString text = mUnit.GeraeteInfo();
    // Where a browser finds the unit, and the token it asks for, beside the board's own text.
    if (mWebToken.isEmpty()) {
        // The token is empty until ZeigeNetzwerk has run and also when the page asks for none; the
        // board's text is then shown alone, without the page's address.
        ShowMessage(text, this);
        return;
    }
    // Both places are filled in a single call, so a "%2" that happens to stand in the page's text
    // is not mistaken for the token's place.
    text += kWebZugang.arg(mWebseiteText, mWebToken);
    // A phone that scans the code opens the page logged in.
    ShowMessage(text, mLoginCode, this);
}

void THauptForm::BuildScanMenu() {
    Suchlauf1 = menuBar()->addMenu(QStringLiteral("Suchlauf"));
    Suchlauf1->setObjectName(QStringLiteral("Suchlauf1"));
    Speichersuchlauf1 = Suchlauf1->addAction(QStringLiteral("Speichersuchlauf"));
    Speichersuchlauf1->setObjectName(QStringLiteral("Speichersuchlauf1"));
    Bandsuchlauf1 = Suchlauf1->addAction(QStringLiteral("Bandsuchlauf"));
    Bandsuchlauf1->setObjectName(QStringLiteral("Bandsuchlauf1"));
    SuchlaufAnhalten1 = Suchlauf1->addAction(QStringLiteral("Suchlauf anhalten"));
    SuchlaufAnhalten1->setObjectName(QStringLiteral("SuchlaufAnhalten1"));
    connect(Speichersuchlauf1, &QAction::triggered, this,
            [this] { RunHandler([this] { Speichersuchlauf1Click(); }); });
    connect(Bandsuchlauf1, &QAction::triggered, this,
            [this] { RunHandler([this] { Bandsuchlauf1Click(); }); });
    connect(SuchlaufAnhalten1, &QAction::triggered, this,
            [this] { RunHandler([this] { SuchlaufAnhalten1Click(); }); });
}

// The scanner answers with the reason when it refuses to start and with an empty text when it does
// not, so a successful start opens no box. Bandsuchlauf1Click works the same way.
void THauptForm::Speichersuchlauf1Click() {
    const QString refused = mUnit.Scanner().StartMemory();
    if (!refused.isEmpty())
        ShowMessage(refused, this);
}

void THauptForm::Bandsuchlauf1Click() {
    // The limits are rounded, not cut off: a product that comes out as 145999.9999 becomes 146000,
    // where a plain conversion to an integer would give 145999.
    const QString refused =
        mUnit.Scanner().StartBand(std::llround(kFreqStart * 1000), std::llround(kFreqEnd * 1000));
    if (!refused.isEmpty())
        ShowMessage(refused, this);
}

void THauptForm::SuchlaufAnhalten1Click() {
    mUnit.Scanner().Stop();
}

void THauptForm::FormClose() {
    mUnit.Close();
    RemoveDisplayFont();
}

bool THauptForm::event(QEvent* event) {
    // The base class handles the event first and its answer is returned unchanged; FormActivate,
    // which may open dialogs, runs only after that.
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate)
        RunHandler([this] { FormActivate(); });
    return handled;
}

void THauptForm::closeEvent(QCloseEvent* event) {
    // RunHandler deals with an exception from FormClose, so the event is accepted and the window
    // closes even when closing the unit fails.
    RunHandler([this] { FormClose(); });
    event->accept();
}

void THauptForm::RunHandler(const std::function<void()>& handler) {
    // The user acts on what the unit is, not on what the window has yet to show.
    CatchUp();
    // Counts in the constructor and back in the destructor, so the depth is right again even if an
    // exception leaves this method. Handlers nest when the event loop of a box or dialog delivers
    // another user action or an activation.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } inHandler(mHandlerDepth);
    Guarded(handler, this);
    // Depth 1 means the outermost handler; a nested one leaves the text to it. The text is taken
    // out before the box opens, so a later handler does not show it again.
    if (mHandlerDepth == 1 && !mLostText.isEmpty()) {
        const QString text = std::exchange(mLostText, QString());
        ShowErrorBox(text, this);
    }
}

void THauptForm::LineLost(const QString& text) {
    // The port is closed already and the window shows it so; the error box says why, once,
    // as a command that met the failure would have.
    mLostText = text;
    // With no handler running, an empty one gives RunHandler the occasion to show the text now.
    // Otherwise the outermost handler shows it when its work is done, after any message of its
    // own.
    if (mHandlerDepth == 0)
        RunHandler([] {});
}

// Copies what it needs and keeps no reference, so the status object may go away after the call.
// When the network state changes, this must be called again for the tooltip and the device
// information to follow.
void THauptForm::ZeigeNetzwerk(const NetworkStatus& status) {
    mNetzwerkText = status.NetzwerkText();
    mWebseiteText = status.WebseiteText();
    mWebToken = status.WebToken();
    mLoginCode = status.LoginCode();
    ShowNetworkTip();
}

void THauptForm::ShowNetworkTip() {
    StatusBar1->setToolTip(mWebseiteText.isEmpty() ? mNetzwerkText
                                                   : mNetzwerkText + u'\n' + mWebseiteText);
}
