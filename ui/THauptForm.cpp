#include "ui/THauptForm.h"

#include "device/SendeBefehl.h"
#include "platform/ClassicFont.h"
#include "platform/ComLed.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/RadioGroup.h"
#include "platform/StatusBar.h"
#include "settings/SettingsFolder.h"
#include "settings/TEinstDlg.h"
#include "tuning/FrequencyModel.h"
#include "tuning/MemoryList.h"
#include "ui/ChannelScrollBar.h"
#include "ui/Resources.h"
#include "ui/TAboutBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>

namespace {

const QString kTitelPrefix = QStringLiteral("KARDO Velmo Terminal V.");
const QString kMeldungUebertragungsfehler = QStringLiteral("Übertragungsfehler!");
const QString kMeldungKeinGeraet = QStringLiteral("Kein Velmogerät gefunden!");
const QString kMeldungVerbindungsfehler = QStringLiteral("Verbindungsfehler!");
const QString kMeldungKeinePortEinstellung =
    QStringLiteral("Die Port-Einstellungen fehlen: %1 gibt es nicht.");
const QString kPortSettingsFile = QStringLiteral("comsetup.ini");
const QString kGeneralSettingsFile = QStringLiteral("setvelmo.cfg");
const QString kFontFile = QStringLiteral("sevenseg.ttf");
const QString kFontResource = QStringLiteral(":/SEVENSEG/MYFONT");
const QString kFontFace = QStringLiteral("7 Segment");
const QString kNetzwerk = QStringLiteral("Netzwerk");
const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kNetzwerkAn = QStringLiteral("Netzwerksteuerung (rigctld) auf %1");
const QString kNetzwerkAus = QStringLiteral("Netzwerksteuerung aus");

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kDisplayBackground(240, 251, 255);
const QColor kMoneyGreen(192, 220, 192);
// The classic colour of the end of an inactive title bar's gradient.
const QColor kInactiveCaptionGradient(215, 228, 242);

constexpr int kClientWidth = 445;
constexpr int kClientHeight = 278;

// Set to true when the window is created; cleared once the first automatic connection
// attempt has returned. One for the program, as there is one main window.
bool ErsteAktivierung = false;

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

THauptForm::THauptForm(RunMode mode, QWidget* parent) : QMainWindow(parent), mRunMode(mode) {
    setObjectName(QStringLiteral("HauptForm"));
    InitResources();
    BuildLayout();
    ComPort.OnAfterOpen = [this] { ComPortAfterOpen(); };
    ComPort.OnAfterClose = [this] { ComPortAfterClose(); };
    FormCreate();
}

THauptForm::~THauptForm() {
    ComPort.OnAfterOpen = nullptr;
    ComPort.OnAfterClose = nullptr;
}

void THauptForm::BuildLayout() {
    setFont(ClassicFont());
    setWindowIcon(QIcon(QStringLiteral(":/icons/velmo-terminal.png")));

    Connect = menuBar()->addAction(QStringLiteral("Connect    "));
    Connect->setObjectName(QStringLiteral("Connect"));
    Disconnect = menuBar()->addAction(QStringLiteral("Disconnect"));
    Disconnect->setObjectName(QStringLiteral("Disconnect"));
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
    freqScrollBar->setRange(0, 160);
    freqScrollBar->setValue(0);
    freqScrollBar->setSingleStep(1);
    freqScrollBar->setPageStep(1);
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
    connect(freqScrollBar, &QScrollBar::valueChanged, this,
            [this] { RunHandler([this] { freqScrollBarChange(); }); });
    rgRaster->OnClick = [this] { RunHandler([this] { rgRasterClick(); }); };
    connect(btnFreqSetzen, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnFreqSetzenClick(); }); });
    connect(btnRead, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnReadClick(); }); });
    connect(btnWrite, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnWriteClick(); }); });
    connect(btnInfo, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnInfoClick(); }); });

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

    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void THauptForm::FormCreate() {
    ErsteAktivierung = true;
    setWindowTitle(kTitelPrefix + TAboutBox::GetVersion());
    mProgPfad = ProgramFolder();
    // A display face that cannot be written to disk is reported, and the window is still
    // made whole: without settings and band it would be of no use.
    if (mRunMode == RunMode::Window)
        Guarded([this] { InstallDisplayFont(); }, this);
    LadeEinstellungen();
    SetupBand();
    ZeigePortEinstellung();
}

void THauptForm::InstallDisplayFont() {
    const QString path = WorkingFolder() + kFontFile;
    QString failure;
    QByteArray face;
    if (!QFileInfo(path).isFile()) {
        QFile resource(kFontResource);
        if (resource.open(QIODevice::ReadOnly))
            face = resource.readAll();
        QSaveFile file(path);
        // QSaveFile's commit does not notice a failed final flush, so that is checked first.
        if (!file.open(QIODevice::WriteOnly) || file.write(face) != face.size() || !file.flush() ||
            !file.commit()) {
            failure = QStringLiteral("Cannot create file \"%1\". %2")
                          .arg(QFileInfo(path).absoluteFilePath(), file.errorString());
        }
    }
    // Without the file the display still needs its face; it comes from the program itself.
    mFontId = failure.isEmpty() ? QFontDatabase::addApplicationFont(path)
                                : QFontDatabase::addApplicationFontFromData(face);
    QFont display = lbFrequenz->font();
    display.setFamily(kFontFace);
    lbFrequenz->setFont(display);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
}

void THauptForm::RemoveDisplayFont() {
    if (mFontId >= 0)
        QFontDatabase::removeApplicationFont(mFontId);
    mFontId = -1;
}

void THauptForm::SetupBand() {
    mFreq_Raster = RasterOfItem(rgRaster->ItemIndex());
    mFreq_Start = kFreqStart;
    mFreq_Ende = kFreqEnd;
    freqScrollBar->setMinimum(0);
    freqScrollBar->setMaximum(RasterMaximum(mFreq_Raster, mFreq_Start, mFreq_Ende));
}

QString THauptForm::SettingsFile(const QString& name) const {
    return SettingsFileToRead(mProgPfad, name);
}

void THauptForm::LadeEinstellungen() {
    ComPort.LoadSettings(TStoreType::stIniFile, SettingsFile(kPortSettingsFile));
    const IniFile ini(SettingsFile(kGeneralSettingsFile));
    mScanPause = ini.ReadInteger(QStringLiteral("Allgemein"), QStringLiteral("ScanPause"), 30);
    mAutoConnect = ini.ReadBool(QStringLiteral("Allgemein"), QStringLiteral("AutoConnect"), false);
    mNetzwerkPort = ini.ReadInteger(kNetzwerk, QStringLiteral("Port"), 0);
    mNetzwerkAdresse = ini.ReadString(kNetzwerk, QStringLiteral("Adresse"), kLoopback);
}

void THauptForm::ZeigePortEinstellung() {
    StatusBar1->SetPanelText(0, ComPort.Port() + QLatin1Char(':') +
                                    BaudRateToStr(ComPort.BaudRate()) + QLatin1Char(',') +
                                    DataBitsToStr(ComPort.DataBits()) + QLatin1Char(',') +
                                    ParityToStr(ComPort.Parity()) + QLatin1Char(',') +
                                    StopBitsToStr(ComPort.StopBits()));
}

void THauptForm::SetzeLed(quint8 lamp, bool on) {
    ComLed* led = nullptr;
    switch (lamp) {
    case 0:
        led = ComLedOnOff;
        break;
    case 1:
        led = ComLedRx;
        break;
    case 2:
        led = ComLedTx;
        break;
    default:
        return;
    }
    // A client waits for its answer: painting the window now (the lamp drags every pending
    // change along) would hold up the command and the reply; the lamps catch up once the
    // answer has gone out.
    led->SetState(on, !mForClient);
}

void THauptForm::SetStatusPanel1(const QString& text) {
    StatusBar1->SetPanelText(1, text);
}

void THauptForm::ShowTransactionMessage(const QString& text) {
    Melde(text);
}

void THauptForm::Melde(const QString& text) {
    // A client's command never waits on a person; its failure shows on the display and in
    // panel 1, and the client gets its error code.
    if (mForClient)
        return;
    ShowMessage(text, this);
}

void THauptForm::StatusBar1DrawPanel(QPainter& painter, int panel, const QString& text,
                                     const QRect& rect) {
    QFont font = painter.font();
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    QColor textColour = Qt::black;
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

void THauptForm::ComPortAfterOpen() {
    SetzeLed(1, true);
    SetzeLed(2, true);
    SetzeLed(0, true);
}

void THauptForm::ComPortAfterClose() {
    SetzeLed(1, false);
    SetzeLed(2, false);
    SetzeLed(0, false);
}

bool THauptForm::SendeBefehl(const QString& command, const QString& selector, QString& capture) {
    TransactionOutcome outcome = TransactionOutcome::Ok;
    const bool ok =
        ::SendeBefehl(ComPort, *this, command, selector, capture, mPollsPerCharacter, &outcome);
    if (mForClient && mClientFailure == TransactionOutcome::Ok)
        mClientFailure = outcome;
    return ok;
}

void THauptForm::SetDisplayColour(bool confirmed) {
    QPalette palette = lbFrequenz->palette();
    palette.setColor(QPalette::WindowText, confirmed ? kBlue : kRed);
    lbFrequenz->setPalette(palette);
}

void THauptForm::freqScrollBarChange() {
    const double f = ChannelFrequency(freqScrollBar->value(), mFreq_Raster, mFreq_Start);
    lbFrequenz->setText(FormatiereFrequenz(f));
    SetDisplayColour(lbFrequenz->text() == mFreq_Geraet);
}

void THauptForm::rgRasterClick() {
    const double f = ChannelFrequency(freqScrollBar->value(), mFreq_Raster, mFreq_Start);
    mFreq_Raster = RasterOfItem(rgRaster->ItemIndex());
    freqScrollBar->setMaximum(RasterMaximum(mFreq_Raster, mFreq_Start, mFreq_Ende));
    freqScrollBar->setValue(ChannelAtOrBelow(f, mFreq_Raster, mFreq_Start, freqScrollBar->minimum(),
                                             freqScrollBar->maximum()));
    freqScrollBarChange();
}

void THauptForm::btnFreqSetzenClick() {
    QString capture;
    const QString command = FrequenzBefehl(freqScrollBar->value(), mFreq_Raster, mFreq_Start);
    if (SendeBefehl(command, QString(), capture)) {
        mFreq_Geraet = lbFrequenz->text();
        SetDisplayColour(true);
    } else {
        mFreq_Geraet.clear();
        SetDisplayColour(false);
        Melde(kMeldungUebertragungsfehler);
    }
}

void THauptForm::LeseFrequenz() {
    mFreq_Geraet.clear();
    QString capture;
    if (!SendeBefehl(QStringLiteral("I"), QStringLiteral("F"), capture)) {
        SetDisplayColour(false);
        return;
    }
    const double f = LeseKommazahl(capture);
    if (f != 0.0)
        mFreq_Geraet = FormatiereFrequenz(f);
    rgRaster->SetItemIndex(InferRasterItem(f, rgRaster->ItemIndex()));
    freqScrollBar->setMaximum(RasterMaximum(mFreq_Raster, mFreq_Start, mFreq_Ende));
    freqScrollBar->setValue(ChannelAtOrBelow(f, mFreq_Raster, mFreq_Start, freqScrollBar->minimum(),
                                             freqScrollBar->maximum()));
    freqScrollBarChange();
}

void THauptForm::LeseSpeicherListe() {
    QString capture;
    if (!SendeBefehl(QStringLiteral("L"), QString(), capture))
        return;
    const MemoryCaptions captions = ParseMemoryList(capture);
    for (int i = 0; i < kMemoryChannels; ++i) {
        if (captions[i])
            rgSpeicher->SetItemText(i, *captions[i]);
    }
}

void THauptForm::btnReadClick() {
    const int item = rgSpeicher->ItemIndex();
    if (item < 0)
        return;
    QString capture;
    if (SendeBefehl(QStringLiteral("R%1").arg(item + 1), QString(), capture))
        LeseFrequenz();
}

void THauptForm::btnWriteClick() {
    if (!ComPort.Connected()) {
        Melde(kMeldungNichtConnected);
        return;
    }
    const int item = rgSpeicher->ItemIndex();
    if (item < 0)
        return;
    btnFreqSetzenClick();
    QString capture;
    SendeBefehl(QStringLiteral("W%1").arg(item + 1), QString(), capture);
    LeseSpeicherListe();
    LeseFrequenz();
}

void THauptForm::FormActivate() {
    // An activation while the automatic connection still runs (its settings dialog closing,
    // say) must not start a second one inside it.
    if (!ErsteAktivierung || !mAutoConnect || ComPort.Connected() || mConnecting)
        return;
    repaint();
    mConnecting = true;
    try {
        ConnectClick();
    } catch (...) {
        // A port that cannot be opened is reported once; trying again at every activation
        // would bring the error box back each time it is closed.
        mConnecting = false;
        ErsteAktivierung = false;
        throw;
    }
    mConnecting = false;
    ErsteAktivierung = false;
}

void THauptForm::ConnectClick() {
    if (ComPort.Connected())
        ComPort.Close();
    if (!QFileInfo::exists(SettingsFile(kPortSettingsFile))) {
        // Nobody could answer the dialog; the file is the user's to write.
        if (mRunMode == RunMode::Headless) {
            Melde(kMeldungKeinePortEinstellung.arg(SettingsFile(kPortSettingsFile)));
            return;
        }
        Einstellung1Click();
    }
    ComPort.Open();
    ZeigePortEinstellung();
    if (!ComPort.Connected()) {
        ZeigePortEinstellung();
        return;
    }
    ComPort.SetDTR(true);
    ComPort.SetRTS(true);
    Connect->setVisible(false);
    Disconnect->setVisible(true);
    QString capture;
    if (SendeBefehl(QStringLiteral("I"), QStringLiteral("V"), capture)) {
        mKennung = capture;
        StatusBar1->SetPanelText(0, capture);
        LeseFrequenz();
        LeseSpeicherListe();
    } else {
        DisconnectClick();
        Melde(kMeldungKeinGeraet);
    }
}

void THauptForm::DisconnectClick() {
    mKennung.clear();
    if (ComPort.Connected()) {
        ComPort.SetDTR(false);
        ComPort.SetRTS(false);
        ComPort.Close();
    }
    Connect->setVisible(true);
    Disconnect->setVisible(false);
    ZeigePortEinstellung();
}

void THauptForm::Einstellung1Click() {
    if (ComPort.Connected())
        DisconnectClick();
    TEinstDlg::ClassExecute(this, &ComPort, SettingsFileToWrite(mProgPfad, kGeneralSettingsFile));
    ComPort.StoreSettings(TStoreType::stIniFile, SettingsFileToWrite(mProgPfad, kPortSettingsFile));
    LadeEinstellungen();
    ZeigePortEinstellung();
}

void THauptForm::Info1Click() {
    TAboutBox box(this);
    box.exec();
}

void THauptForm::btnInfoClick() {
    QString text;
    QString capture;
    if (!SendeBefehl(QStringLiteral("I"), QStringLiteral("ALLES"), capture)) {
        text = kMeldungVerbindungsfehler;
    } else {
        text = capture;
        if (SendeBefehl(QStringLiteral("L"), QString(), capture))
            text += capture;
        else
            text = kMeldungVerbindungsfehler;
    }
    ShowMessage(text, this);
}

void THauptForm::FormClose() {
    ComPort.Close();
    RemoveDisplayFont();
}

bool THauptForm::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate)
        RunHandler([this] { FormActivate(); });
    return handled;
}

void THauptForm::closeEvent(QCloseEvent* event) {
    RunHandler([this] { FormClose(); });
    event->accept();
}

void THauptForm::RunHandler(const std::function<void()>& handler) {
    // Inside a client's command the error belongs to the client, not to a box.
    if (mForClient) {
        handler();
        return;
    }
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } inHandler(mHandlerDepth);
    Guarded(handler, this);
}

void THauptForm::ZeigeNetzwerk(const QString& endpoint) {
    StatusBar1->setToolTip(NetzwerkText(endpoint));
}

QString THauptForm::NetzwerkText(const QString& endpoint) {
    return endpoint.isEmpty() ? kNetzwerkAus : kNetzwerkAn.arg(endpoint);
}

bool THauptForm::Busy() const {
    return mHandlerDepth > 0 || mForClient || QApplication::activeModalWidget() != nullptr;
}

bool THauptForm::Connected() const {
    return ComPort.Connected();
}

std::optional<qint64> THauptForm::ConfirmedFrequency() const {
    // The display text holds the frequency in tenths of a kHz, with a blank before the last
    // digit: "145512 5" is 145512.5 kHz.
    QString digits = mFreq_Geraet;
    digits.remove(QLatin1Char(' '));
    bool ok = false;
    const qint64 tenths = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return tenths * 100;
}

net::RigError THauptForm::RunForClient(const std::function<void()>& operation) {
    mForClient = true;
    mClientFailure = TransactionOutcome::Ok;
    net::RigError error = net::kRigOk;
    try {
        operation();
    } catch (const std::exception&) {
        // The port failed in the middle of the exchange (a device unplugged).
        error = net::kRigIo;
    }
    mForClient = false;
    if (error != net::kRigOk)
        return error;
    switch (mClientFailure) {
    case TransactionOutcome::Ok:
        return net::kRigOk;
    case TransactionOutcome::NotConnected:
        return net::kRigPowerOff;
    case TransactionOutcome::ReadFailed:
        return net::kRigIo;
    case TransactionOutcome::Rejected:
        return net::kRigRejected;
    case TransactionOutcome::Silent:
        return net::kRigTimeout;
    case TransactionOutcome::TooLong:
        return net::kRigProtocol;
    }
    return net::kRigIo;
}

net::RigError THauptForm::ReadFrequency() {
    return RunForClient([this] { LeseFrequenz(); });
}

net::RigError THauptForm::SetFrequency(qint64 hz) {
    return RunForClient([this, hz] {
        freqScrollBar->setValue(NearestChannel(hz, mFreq_Raster, mFreq_Start,
                                               freqScrollBar->minimum(), freqScrollBar->maximum()));
        btnFreqSetzenClick();
    });
}

int THauptForm::StepHz() const {
    return static_cast<int>(mFreq_Raster * 1000.0);
}

bool THauptForm::SetStepHz(int hz) {
    const int item = hz == 12500 ? 0 : hz == 20000 ? 1 : -1;
    if (item < 0)
        return false;
    rgRaster->SetItemIndex(item);
    return true;
}

int THauptForm::SelectedMemory() const {
    return rgSpeicher->ItemIndex() + 1;
}

net::RigError THauptForm::RecallMemory(int channel) {
    return RunForClient([this, channel] {
        rgSpeicher->SetItemIndex(channel - 1);
        btnReadClick();
    });
}

net::RigError THauptForm::StoreMemory() {
    return RunForClient([this] { btnWriteClick(); });
}
