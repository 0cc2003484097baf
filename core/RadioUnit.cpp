/*
 * Drives one radio over a serial line: it turns a chosen channel into commands, reads back what
 * the board holds, and keeps settings, memories, lamps and status text in step with it. Every
 * command passes through SendeBefehl, which marks the line as taken so that the periodic line
 * check stays away. The window calls the operations directly and hears failures through the
 * reporter, while network clients reach the same operations through RunForClient, which collects
 * failures and returns an error code. Create must run first, because it sets the folder and band
 * values the other steps use. Any tuning from outside stops a running scan.
 */
#include "core/RadioUnit.h"

#include "core/Reporter.h"
#include "core/Scan.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/LogLine.h"
#include "platform/StopRequests.h"
#include "platform/PortList.h"
#include "settings/GeneralSettings.h"
#include "settings/SettingsFolder.h"
#include "tuning/FrequencyModel.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

const QString kMeldungUebertragungsfehler = QStringLiteral("Übertragungsfehler!");
const QString kMeldungKeinGeraet = QStringLiteral("Kein Velmogerät gefunden!");
const QString kMeldungVerbindungsfehler = QStringLiteral("Verbindungsfehler!");
const QString kMeldungKeinePortEinstellung =
    QStringLiteral("Die Port-Einstellungen fehlen: %1 gibt es nicht.");
const QString kPortSettingsFile = QStringLiteral("comsetup.ini");
const QString kSpeicherNichtGespeichert =
    QStringLiteral("Speicher %1 ist nicht gespeichert; die Kanäle der Liste danach auch nicht.");
const QString kUngefragt =
    QStringLiteral("Das Gerät an %1 sendet ungefragt; %2 Bytes verworfen.");
// A device that never stops sending is said once a minute, not at every byte.
constexpr qint64 kUngefragtAbstandMs = 60 * 1000;

constexpr quint8 kLampOnOff = 0;
constexpr quint8 kLampRx = 1;
constexpr quint8 kLampTx = 2;

// Placeholder captions shown until the unit's own list has been read. They hold no colon, so
// MemoryHz finds no frequency in them.
QStringList DesignCaptions() {
    QStringList captions;
    for (int i = 1; i <= kMemoryChannels; ++i)
        captions << QStringLiteral("Speicher %1").arg(i);
    return captions;
}

// Digits and small letters without the look-alikes 0 and o, 1 and l, so that a token copied
// from a screen onto a phone comes out right: 32 of them, 5 bits a character.
constexpr char kTokenCharacters[] = "23456789abcdefghijkmnpqrstuvwxyz";
// The array also counts the closing null character, hence the minus one. The even distribution in
// NewWebToken depends on this length dividing 2^32.
static_assert(sizeof(kTokenCharacters) - 1 == 32);
// 52 characters are 260 bits: beyond guessing, and no less than the 32 random bytes that
// tokens were before.
constexpr int kTokenLength = 52;

QString NewWebToken() {
    // One 32-bit word from the system's generator for each character; the remainder by 32 uses
    // only its lowest five bits.
    std::array<quint32, kTokenLength> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    QString token;
    token.reserve(kTokenLength);
    // 32 divides 2^32: each character is as likely as any other.
    for (const quint32 word : words)
        token += QLatin1Char(kTokenCharacters[word % 32]);
    return token;
}

} // namespace

// Where a frequency would land in the present raster, without moving the slider or sending
// anything. Frequencies are held in kHz as floating point, so the step to whole Hz rounds rather
// than cuts.
qint64 RadioUnit::NearestChannelHz(qint64 hz) const {
    const int channel = NearestChannel(hz, mFreq_Raster, mFreq_Start, 0, ChannelMaximum());
    return std::llround(ChannelFrequency(channel, mFreq_Raster, mFreq_Start) * 1000.0);
}

namespace {

} // namespace

RadioUnit::RadioUnit(QObject* parent)
    : QObject(parent), mScan(std::make_unique<Scan>(*this)), mCaptions(DesignCaptions()) {
    connect(mScan.get(), &Scan::Changed, this, &RadioUnit::ScanChanged);
    // A step that failed is said as a failed "Setzen" is; a line that went away as a lost one.
    connect(mScan.get(), &Scan::Failed, this, [this](const QString& text) {
        if (!mReporter)
            return;
        if (ComPort.Connected())
            mReporter->Report(text);
        else
            mReporter->LineLost(text);
    });
    // These callbacks hold a bare pointer to this object, so the destructor has to take them back
    // before the members go.
    ComPort.OnAfterOpen = [this] { ComPortAfterOpen(); };
    ComPort.OnAfterClose = [this] { ComPortAfterClose(); };
    ComPort.OnUnaskedInput = [this](qint64 bytes) { NoteUnaskedInput(bytes); };
    ComPort.OnLost = [this](const QString&) { ComPortLost(); };
    // Only the interval is set here; the timer runs from ComPortAfterOpen to ComPortAfterClose.
    mLineWatch.setInterval(kLineWatchMs);
    connect(&mLineWatch, &QTimer::timeout, this, &RadioUnit::WatchLine);
}

RadioUnit::~RadioUnit() {
    // The scan refers back to this unit, so it goes while the port and the other members still
    // exist. Clearing the callbacks afterwards keeps a port that closes during its own destruction
    // from calling into a half-destroyed unit.
    mScan.reset();
    ComPort.OnAfterOpen = nullptr;
    ComPort.OnAfterClose = nullptr;
    ComPort.OnUnaskedInput = nullptr;
    ComPort.OnLost = nullptr;
}

// Adds up unasked bytes and logs the sum at most once a minute. The first bytes are logged at
// once, since the timer is not yet valid. If 5 bytes come 20 s after that and 7 at 50 s, both are
// held back, and one more byte at 61 s logs 13. Held bytes wait for the next input; no timer
// flushes them.
void RadioUnit::NoteUnaskedInput(qint64 bytes) {
    mUnaskedBytes += bytes;
    if (mUnaskedSaid.isValid() && !mUnaskedSaid.hasExpired(kUngefragtAbstandMs))
        return;
    LogLine(kUngefragt.arg(ComPort.Port()).arg(mUnaskedBytes));
    mUnaskedBytes = 0;
    mUnaskedSaid.start();
}

// The order matters: the settings are looked up in mProgPfad, and the status text shows the port
// that those settings name.
void RadioUnit::Create() {
    mErsteAktivierung = true;
    mProgPfad = ProgramFolder();
    LadeEinstellungen();
    SetupBand();
    ZeigePortEinstellung();
}

QString RadioUnit::SettingsFile(const QString& name) const {
    return SettingsFileToRead(mProgPfad, name);
}

void RadioUnit::LadeEinstellungen() {
    // This pass only asks why a settings file was refused, so that the user hears of it; the
    // values are read further down.
    for (const QString& name : {kPortSettingsFile, kGeneralSettingsFile}) {
        QString refused;
        SettingsFileToRead(mProgPfad, name, &refused);
        if (!refused.isEmpty())
            Melde(refused);
    }
    const QString portFile = SettingsFile(kPortSettingsFile);
    // Loaded before the port name is checked, so that the default port replaces just the name and
    // the loaded baud rate and framing stay.
    ComPort.LoadSettings(TStoreType::stIniFile, portFile);
    // A file that names no port, or none at all, starts on a port that exists here.
    if (IniFile(portFile)
            .ReadString(QStringLiteral("ComPort"), QStringLiteral("Port"), QString())
            .trimmed()
            .isEmpty())
        ComPort.SetPort(DefaultPortName());
    const IniFile ini(SettingsFile(kGeneralSettingsFile));
    mScanPause = ini.ReadInteger(kAllgemein, kScanPauseKey, kScanPauseDefault);
    mAutoConnect = ini.ReadBool(kAllgemein, kAutoConnectKey, false);
    mRigctl = RigctlSettings::Read(ini);
    mWeb = WebSettings::Read(ini);
    mAudio = AudioSettings::Read(ini);
    mScanSettings = ScanSettings::Read(ini);
    for (const QString& problem : mScanSettings.problems)
        LogLine(problem);
}

// ChannelMaximum computes from the raster and both band ends, so all three must be set before the
// channel is clamped to it.
void RadioUnit::SetupBand() {
    mFreq_Raster = RasterOfItem(mRasterItem);
    mFreq_Start = kFreqStart;
    mFreq_Ende = kFreqEnd;
    mChannel = std::clamp(mChannel, 0, ChannelMaximum());
    emit TuningChanged();
}

void RadioUnit::SetStatusText(const QString& text) {
    if (mStatusText == text)
        return;
    mStatusText = text;
    emit StatusChanged();
}

void RadioUnit::SetDisconnectOffered(bool offered) {
    if (mDisconnectOffered == offered)
        return;
    mDisconnectOffered = offered;
    emit StatusChanged();
}

void RadioUnit::ZeigePortEinstellung() {
    SetStatusText(ComPort.Port() + QLatin1Char(':') + BaudRateToStr(ComPort.BaudRate()) +
                  QLatin1Char(',') + DataBitsToStr(ComPort.DataBits()) + QLatin1Char(',') +
                  ParityToStr(ComPort.Parity()) + QLatin1Char(',') +
                  StopBitsToStr(ComPort.StopBits()));
}

// Lamp numbers above kLampTx are ignored, because they would index past the lamps. Unlike the
// status texts, a lamp signals even when its state has not changed.
void RadioUnit::SetzeLed(quint8 lamp, bool on) {
    if (lamp > kLampTx)
        return;
    mLamps[lamp] = on;
    emit LampChanged(lamp, on);
}

void RadioUnit::SetStatusPanel1(const QString& text) {
    if (mResultText == text)
        return;
    mResultText = text;
    emit StatusChanged();
}

// The exchange function is handed this object as its view, so its messages take the same way as
// the unit's own.
void RadioUnit::ShowTransactionMessage(const QString& text) {
    Melde(text);
}

void RadioUnit::Melde(const QString& text) {
    // A client's command never waits on a person; its failure shows in the unit's state
    // and reaches the client as its error code.
    // The program is ending: a box now would hold up its end, and a log line about the
    // exchange it broke off would mislead.
    if (StopRequests::Requested())
        return;
    if (mForClient) {
        // The first message of an operation is kept, as it is nearest to the cause: FreqSetzen
        // adds its general transmission error only after the exchange has had the chance to report
        // its own.
        if (mClientMessage.isEmpty())
            mClientMessage = text;
        return;
    }
    if (!mReporter)
        return;
    mReporter->Report(text);
}

void RadioUnit::ComPortAfterOpen() {
    SetzeLed(kLampRx, true);
    SetzeLed(kLampTx, true);
    SetzeLed(kLampOnOff, true);
    mLineWatch.start();
}

void RadioUnit::ComPortAfterClose() {
    mLineWatch.stop();
    // The scan is already gone when the port closes during destruction, hence the test.
    if (mScan)
        mScan->Stop();
    SetzeLed(kLampRx, false);
    SetzeLed(kLampTx, false);
    SetzeLed(kLampOnOff, false);
}

void RadioUnit::ComPortLost() {
    // As after Disconnect, and the frequency the board confirmed is no longer known; panel 1
    // must not go on saying "OK" of a line that is gone.
    mKennung.clear();
    mFreq_Geraet.clear();
    SetDisconnectOffered(false);
    ZeigePortEinstellung();
    SetStatusPanel1(QStringLiteral("ERR"));
    emit TuningChanged();
}

void RadioUnit::WatchLine() {
    // A box shown inside an exchange runs the event loop; the exchange owns the line then.
    if (mExchanging)
        return;
    // This runs from a timer, and an exception must not escape into Qt's event loop, so a failed
    // check is turned into a report here.
    try {
        ComPort.CheckLine();
    } catch (const EComPort& e) {
        if (mReporter)
            mReporter->LineLost(QString::fromStdString(e.what()));
    }
}

// Runs one command and its reply over the port, with this object receiving the messages. The small
// guard object clears mExchanging on every way out, including an exception from the port; a flag
// left set would silence WatchLine for good.
bool RadioUnit::SendeBefehl(const QString& command, const QString& selector, QString& capture) {
    TransactionOutcome outcome = TransactionOutcome::Ok;
    struct Exchanging {
        bool& flag;
        explicit Exchanging(bool& f) : flag(f) { flag = true; }
        ~Exchanging() { flag = false; }
    } exchanging(mExchanging);
    const bool ok =
        ::SendeBefehl(ComPort, *this, command, selector, capture, mBounds, &outcome);
    // The first failure of a client's operation stands, whatever succeeds later. If "W" is
    // rejected inside Speichern and the two reads after it succeed, the client still gets the
    // rejection.
    if (mForClient && mClientFailure == TransactionOutcome::Ok)
        mClientFailure = outcome;
    return ok;
}

int RadioUnit::ChannelMaximum() const {
    return RasterMaximum(mFreq_Raster, mFreq_Start, mFreq_Ende);
}

QString RadioUnit::DisplayText() const {
    return FormatiereFrequenz(ChannelFrequency(mChannel, mFreq_Raster, mFreq_Start));
}

// A confirmed frequency outranks an earlier failure; the failure flag only decides between failed
// and not yet sent.
RadioUnit::Tuning RadioUnit::TuningState() const {
    if (DisplayConfirmed())
        return Tuning::Confirmed;
    return mTuneFailed ? Tuning::Failed : Tuning::NotSent;
}

// The slider never leaves its range; a position that changes clears a failure shown for the
// last one.
void RadioUnit::PlaceChannel(int channel) {
    channel = std::clamp(channel, 0, ChannelMaximum());
    if (channel == mChannel)
        return;
    mChannel = channel;
    mTuneFailed = false;
}

// Moves the slider without sending anything; FreqSetzen does that. A scan's own steps also come
// through here, and StopScan lets them pass while mScanTuning is set. Listeners hear of it only if
// the clamped channel differs from the old one.
void RadioUnit::SetChannel(int channel) {
    StopScan();
    const int before = mChannel;
    PlaceChannel(channel);
    if (mChannel != before)
        emit TuningChanged();
}

void RadioUnit::SetRasterItem(int item) {
    if (item == mRasterItem)
        return;
    // The slider moves to the new raster's channel.
    StopScan();
    // Set before ChangeRaster, which takes the new spacing from this item.
    mRasterItem = item;
    ChangeRaster();
    emit TuningChanged();
}

// The channel of the new raster at or below the frequency the slider stood on.
void RadioUnit::ChangeRaster() {
    // Read before the raster changes: the same channel number stands for another frequency in the
    // new raster.
    const double f = ChannelFrequency(mChannel, mFreq_Raster, mFreq_Start);
    mFreq_Raster = RasterOfItem(mRasterItem);
    PlaceChannel(ChannelAtOrBelow(f, mFreq_Raster, mFreq_Start, 0, ChannelMaximum()));
}

// Sends the slider's channel and records whether the unit took it. A failure empties mFreq_Geraet,
// since the unit's frequency is then unknown. State and signal come before the message, because
// the reporter may show a box that runs the event loop, and the display must already be right by
// then.
void RadioUnit::FreqSetzen() {
    StopScan();
    QString capture;
    const QString command = FrequenzBefehl(mChannel, mFreq_Raster, mFreq_Start);
    const bool ok = SendeBefehl(command, QString(), capture);
    mFreq_Geraet = ok ? DisplayText() : QString();
    mTuneFailed = !ok;
    emit TuningChanged();
    if (!ok)
        Melde(kMeldungUebertragungsfehler);
}

void RadioUnit::LeseFrequenz() {
    // Forgotten before asking, so that a failed exchange or an answer of zero leaves no old
    // frequency standing as confirmed.
    mFreq_Geraet.clear();
    QString capture;
    if (!SendeBefehl(QStringLiteral("I"), QStringLiteral("F"), capture)) {
        mTuneFailed = true;
        emit TuningChanged();
        return;
    }
    const double f = LeseKommazahl(capture);
    if (f != 0.0)
        mFreq_Geraet = FormatiereFrequenz(f);
    const int item = InferRasterItem(f, mRasterItem);
    if (item != mRasterItem) {
        mRasterItem = item;
        ChangeRaster();
    }
    // ChangeRaster placed the channel by the slider's old frequency, so it is placed again by the
    // one the unit reported.
    PlaceChannel(ChannelAtOrBelow(f, mFreq_Raster, mFreq_Start, 0, ChannelMaximum()));
    // PlaceChannel clears the failure only when the channel moves, so a reading that matches the
    // slider has to clear it here.
    mTuneFailed = false;
    emit TuningChanged();
}

// The index counts from 0 and is negative when nothing is selected, while commands and clients
// count memories from 1.
void RadioUnit::SelectMemory(int index) {
    if (index == mSelectedMemory)
        return;
    mSelectedMemory = index;
    emit MemoriesChanged();
}

void RadioUnit::LeseSpeicherListe() {
    ReadMemoryList();
}

// Returns false only if the exchange failed. A channel missing from the reply keeps its former
// caption, and one signal covers however many captions changed.
bool RadioUnit::ReadMemoryList() {
    QString capture;
    if (!SendeBefehl(QStringLiteral("L"), QString(), capture))
        return false;
    const MemoryCaptions captions = ParseMemoryList(capture);
    bool changed = false;
    for (int i = 0; i < kMemoryChannels; ++i) {
        if (captions[i] && mCaptions[i] != *captions[i]) {
            mCaptions[i] = *captions[i];
            changed = true;
        }
    }
    if (changed)
        emit MemoriesChanged();
    return true;
}

void RadioUnit::Auslesen() {
    if (mSelectedMemory < 0)
        return;
    StopScan();
    QString capture;
    // A recall changes the unit's frequency by itself, so it is read back to bring the slider and
    // raster into line.
    if (SendeBefehl(QStringLiteral("R%1").arg(mSelectedMemory + 1), QString(), capture))
        LeseFrequenz();
}

void RadioUnit::Speichern() {
    if (!ComPort.Connected()) {
        Melde(kMeldungNichtConnected);
        return;
    }
    if (mSelectedMemory < 0)
        return;
    StopScan();
    // "W" stores whatever the unit is tuned to, so the slider's frequency has to be sent first.
    // The list and the frequency are read afterwards to show what the unit really holds.
    FreqSetzen();
    QString capture;
    SendeBefehl(QStringLiteral("W%1").arg(mSelectedMemory + 1), QString(), capture);
    LeseSpeicherListe();
    LeseFrequenz();
}

// Joins two replies into one text. If either exchange fails, the error phrase is returned in place
// of the whole text, so the result alone does not tell success from failure.
QString RadioUnit::GeraeteInfo() {
    QString capture;
    if (!SendeBefehl(QStringLiteral("I"), QStringLiteral("ALLES"), capture))
        return kMeldungVerbindungsfehler;
    QString text = capture;
    if (!SendeBefehl(QStringLiteral("L"), QString(), capture))
        return kMeldungVerbindungsfehler;
    return text + capture;
}

bool RadioUnit::ExportMemories(QByteArray& csv) {
    csv.clear();
    if (!ComPort.Connected()) {
        Melde(kMeldungNichtConnected);
        return false;
    }
    // What the unit holds now, not what an earlier list said.
    if (!ReadMemoryList()) {
        Melde(kMeldungVerbindungsfehler);
        return false;
    }
    std::vector<MemoryEntry> entries;
    for (int i = 0; i < kMemoryChannels; ++i) {
        const std::optional<qint64> hz = CaptionHz(mCaptions[i]);
        // CHIRP writes no line for an empty channel either.
        if (!hz)
            continue;
        MemoryEntry entry;
        entry.channel = i + 1;
        entry.hz = *hz;
        // A caption yields a frequency but no raster, so each entry gets the one now selected.
        entry.rasterItem = mRasterItem;
        entry.skip = MemorySkipped(i + 1);
        entries.push_back(entry);
    }
    csv = WriteMemoryCsv(entries);
    return true;
}

// Stores the entries one after another and stops at the first that fails; those before it stay
// stored in the unit. Channels must lie between 1 and kMemoryChannels, because they index the
// captions unchecked.
bool RadioUnit::ImportMemories(const std::vector<MemoryEntry>& entries) {
    if (!ComPort.Connected()) {
        Melde(kMeldungNichtConnected);
        return false;
    }
    for (const MemoryEntry& entry : entries) {
        SetRasterItem(entry.rasterItem);
        PlaceFrequency(entry.hz);
        SelectMemory(entry.channel - 1);
        // As "Speichern", except that a frequency the unit did not take is not stored in its
        // place: "W" would keep whatever the unit was tuned to.
        FreqSetzen();
        QString capture;
        // The tests run from left to right, so "W" goes out only once the unit has confirmed
        // exactly this frequency. An entry lying between two channels was moved to the nearest one
        // by PlaceFrequency, differs from ChannelHz and is not stored.
        const bool stored = DisplayConfirmed() && ChannelHz() == entry.hz &&
                            SendeBefehl(QStringLiteral("W%1").arg(entry.channel), QString(),
                                        capture);
        const bool listed = stored && ReadMemoryList();
        if (stored)
            LeseFrequenz();
        const std::optional<qint64> held = CaptionHz(mCaptions[entry.channel - 1]);
        // A caption without a readable frequency is not taken as a contradiction; only a different
        // frequency, or a list that could not be read, fails the entry.
        if (!listed || (held && *held != entry.hz)) {
            Melde(kSpeicherNichtGespeichert.arg(entry.channel));
            return false;
        }
        SetMemorySkipped(entry.channel, entry.skip);
    }
    return true;
}

net::RigError RadioUnit::ClientExportMemories(QByteArray& csv) {
    bool ok = false;
    // RunForClient knows only about exchanges and exceptions. A failure that was merely reported,
    // such as a closed port, comes back as success, and the flag turns it into an input/output
    // error.
    const net::RigError error = RunForClient([this, &csv, &ok] { ok = ExportMemories(csv); });
    if (error == net::kRigOk && !ok)
        return net::kRigIo;
    return error;
}

net::RigError RadioUnit::ClientImportMemories(const std::vector<MemoryEntry>& entries) {
    bool ok = false;
    const net::RigError error =
        RunForClient([this, &entries, &ok] { ok = ImportMemories(entries); });
    if (error == net::kRigOk && !ok)
        return net::kRigIo;
    return error;
}

bool RadioUnit::AutoConnectDue() const {
    // An activation while the automatic connection still runs (its settings dialog closing,
    // say) must not start a second one inside it.
    return mErsteAktivierung && mAutoConnect && !ComPort.Connected() && !mConnecting;
}

void RadioUnit::AutoConnect(const SettingsDialog& dialog) {
    mConnecting = true;
    try {
        Connect(dialog);
    } catch (...) {
        // A port that cannot be opened is reported once; trying again at every activation
        // would bring the error back each time it is closed.
        mConnecting = false;
        mErsteAktivierung = false;
        throw;
    }
    mConnecting = false;
    // An attempt that returns without a connection also counts, so there is one automatic attempt
    // for each Create.
    mErsteAktivierung = false;
}

// Opens the port, identifies the unit and reads its state. An empty dialog means that nobody can
// be asked, as for a client. Opening may throw; AutoConnect passes that on and RunForClient turns
// it into an error code.
void RadioUnit::Connect(const SettingsDialog& dialog) {
    if (ComPort.Connected())
        ComPort.Close();
    if (!QFileInfo::exists(SettingsFile(kPortSettingsFile))) {
        // Nobody could answer a dialog; the file is the user's to write.
        if (!dialog) {
            Melde(kMeldungKeinePortEinstellung.arg(SettingsFile(kPortSettingsFile)));
            return;
        }
        Einstellung(dialog);
    }
    ComPort.Open();
    ZeigePortEinstellung();
    if (!ComPort.Connected()) {
        ZeigePortEinstellung();
        return;
    }
    ComPort.SetDTR(true);
    ComPort.SetRTS(true);
    SetDisconnectOffered(true);
    QString capture;
    // The identification comes first as proof that a unit is there; only then are the frequency
    // and the list worth asking for.
    if (SendeBefehl(QStringLiteral("I"), QStringLiteral("V"), capture)) {
        mKennung = capture;
        SetStatusText(capture);
        LeseFrequenz();
        LeseSpeicherListe();
    } else {
        // Disconnected before the message, so that the port is already free while a box is open.
        Disconnect();
        Melde(kMeldungKeinGeraet);
    }
}

// May be called without a connection; it then only resets the texts. The control lines are lowered
// first because that needs an open port.
void RadioUnit::Disconnect() {
    mKennung.clear();
    if (ComPort.Connected()) {
        ComPort.SetDTR(false);
        ComPort.SetRTS(false);
        ComPort.Close();
    }
    SetDisconnectOffered(false);
    ZeigePortEinstellung();
}

void RadioUnit::Einstellung(const SettingsDialog& dialog) {
    if (ComPort.Connected())
        Disconnect();
    // The dialog works on the port object and on the general settings file. The port's values are
    // then stored here, and both files are read again so that the unit runs on what was written.
    // The dialog must be callable; Connect checks that before coming here.
    dialog(ComPort, SettingsFileToWrite(mProgPfad, kGeneralSettingsFile));
    ComPort.StoreSettings(TStoreType::stIniFile, SettingsFileToWrite(mProgPfad, kPortSettingsFile));
    LadeEinstellungen();
    ZeigePortEinstellung();
}

void RadioUnit::Close() {
    ComPort.Close();
}

// Without a carrier source the answer is unknown, the same as when no audio is captured, and not
// "quiet".
std::optional<bool> RadioUnit::CarrierDetect() const {
    return mCarrierSense ? mCarrierSense->ChannelBusy() : std::nullopt;
}

bool RadioUnit::Busy() const {
    return mForClient || (mReporter && mReporter->FaceBusy());
}

bool RadioUnit::Connected() const {
    return ComPort.Connected();
}

std::optional<qint64> RadioUnit::ConfirmedFrequency() const {
    // The display text holds the frequency in tenths of a kHz, with a blank before the last
    // digit: "145512 5" is 145512.5 kHz.
    QString digits = mFreq_Geraet;
    digits.remove(QLatin1Char(' '));
    bool ok = false;
    // An empty text, meaning nothing confirmed, fails to parse and gives no frequency.
    const qint64 tenths = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Tenths of a kHz are units of 100 Hz: 1455125 becomes 145512500 Hz.
    return tenths * 100;
}

// Runs an operation with its messages held back and its first failed exchange remembered, then
// turns the result into an error code. An exception wins over any recorded outcome. Calls must not
// be nested: the inner one would wipe the outer one's record and end its client mode early.
net::RigError RadioUnit::RunForClient(const std::function<void()>& operation) {
    mForClient = true;
    mClientFailure = TransactionOutcome::Ok;
    mClientMessage.clear();
    net::RigError error = net::kRigOk;
    try {
        operation();
    } catch (const std::exception& e) {
        // The port failed in the middle of the exchange (a device unplugged), or could not be
        // opened at all.
        error = net::kRigIo;
        if (mClientMessage.isEmpty())
            mClientMessage = QString::fromUtf8(e.what());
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
    case TransactionOutcome::Endless:
    case TransactionOutcome::Abandoned:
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

net::RigError RadioUnit::ReadFrequency() {
    return RunForClient([this] { LeseFrequenz(); });
}

// The frequency goes to the nearest channel of the present raster, so the unit may end up beside
// the one asked for; NearestChannelHz tells where.
net::RigError RadioUnit::SetFrequency(qint64 hz) {
    return RunForClient([this, hz] {
        PlaceFrequency(hz);
        FreqSetzen();
    });
}

int RadioUnit::StepHz() const {
    return static_cast<int>(mFreq_Raster * 1000.0);
}

bool RadioUnit::SetStepHz(int hz) {
    // 12500 Hz is item 0 and 20000 Hz is item 1. Any other step is refused and changes nothing.
    const int item = hz == 12500 ? 0 : hz == 20000 ? 1 : -1;
    if (item < 0)
        return false;
    SetRasterItem(item);
    return true;
}

int RadioUnit::SelectedMemory() const {
    // Gives 0 when no memory is selected, as the index is then -1.
    return mSelectedMemory + 1;
}

net::RigError RadioUnit::RecallMemory(int channel) {
    return RunForClient([this, channel] {
        SelectMemory(channel - 1);
        Auslesen();
    });
}

net::RigError RadioUnit::StoreMemory() {
    return RunForClient([this] { Speichern(); });
}

net::RigError RadioUnit::ConnectUnit() {
    const net::RigError error = RunForClient([this] { Connect(); });
    if (error != net::kRigOk)
        return error;
    // No settings, or no board answered: nothing to talk to.
    return ComPort.Connected() ? net::kRigOk : net::kRigPowerOff;
}

net::RigError RadioUnit::DisconnectUnit() {
    return RunForClient([this] { Disconnect(); });
}

net::RigError RadioUnit::DeviceInformation(QString& text) {
    text.clear();
    QString info;
    const net::RigError error = RunForClient([this, &info] { info = GeraeteInfo(); });
    // GeraeteInfo returns an error phrase as its text, so the text is handed on only when the
    // exchanges succeeded.
    if (error == net::kRigOk)
        text = info;
    return error;
}

void RadioUnit::PlaceFrequency(qint64 hz) {
    SetChannel(NearestChannel(hz, mFreq_Raster, mFreq_Start, 0, ChannelMaximum()));
}

qint64 RadioUnit::ChannelHz() const {
    return std::llround(ChannelFrequency(mChannel, mFreq_Raster, mFreq_Start) * 1000.0);
}

// Returns the stored token, or makes and stores one when the settings hold none, so later calls
// keep giving the same token.
QString RadioUnit::WebToken() {
    const QString file = SettingsFileToWrite(mProgPfad, kGeneralSettingsFile);
    IniFile ini(SettingsFile(kGeneralSettingsFile));
    QString token = ini.ReadString(kNetzwerk, kWebTokenKey, QString());
    if (!token.isEmpty())
        return token;
    token = NewWebToken();
    // The token opens the radio to whoever holds it: the file is its owner's alone before
    // the token goes into it, and the rewrite keeps the file's permissions.
    constexpr QFileDevice::Permissions kOwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile target(file);
    // A new file is created with the narrow permissions from the start. NewOnly refuses a file
    // that has appeared meanwhile; that one, like a file already there, gets its permissions set
    // below.
    if (!target.exists())
        target.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly);
    target.close();
    QFile::setPermissions(file, kOwnerOnly);
    IniFile(file).WriteString(kNetzwerk, kWebTokenKey, token);
    return token;
}

QString RadioUnit::GeneralSettingsFile() const {
    return SettingsFile(kGeneralSettingsFile);
}

void RadioUnit::StopScan() {
    // While the scan itself is tuning, its steps pass through the same methods as a user's and
    // must not end it.
    if (!mScanTuning && mScan)
        mScan->Stop();
}

bool RadioUnit::MemorySkipped(int memory) const {
    return memory >= 1 && memory <= kMemoryChannels &&
           mScanSettings.skipped[static_cast<size_t>(memory - 1)];
}

void RadioUnit::SetMemorySkipped(int memory, bool skip) {
    if (memory < 1 || memory > kMemoryChannels || MemorySkipped(memory) == skip)
        return;
    ScanSettings changed = mScanSettings;
    changed.skipped[static_cast<size_t>(memory - 1)] = skip;
    // Written first: a list that could not be stored is not taken either.
    IniFile(SettingsFileToWrite(mProgPfad, kGeneralSettingsFile))
        .WriteString(kSuchlauf, kAuslassenKey, changed.SkippedText());
    mScanSettings.skipped = changed.skipped;
}

std::optional<qint64> RadioUnit::MemoryHz(int memory) const {
    if (memory < 1 || memory > kMemoryChannels)
        return std::nullopt;
    // "M3:144.5000": MHz with up to four decimals after the channel's name.
    const QString caption = mCaptions.at(memory - 1);
    const qsizetype colon = caption.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QString text = caption.mid(colon + 1).trimmed();
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    // Three digits before the point and at most four after it, so that the digits together always
    // count units of 100 Hz.
    if (whole.size() != 3 || fraction.size() > 4)
        return std::nullopt;
    qint64 units = 0;
    // Padding gives "144.5" and "144.5000" the same digits, 1445000, which makes 144500000 Hz.
    // Unpadded, the first would come out as 1445 units.
    for (const QChar c : whole + fraction.leftJustified(4, QLatin1Char('0'))) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        units = units * 10 + (c.unicode() - '0');
    }
    const qint64 hz = units * 100;
    if (hz < std::llround(mFreq_Start * 1000) || hz > std::llround(mFreq_Ende * 1000))
        return std::nullopt;
    return hz;
}

// One step of a scan: raster, channel, then the command. The guard keeps these calls from stopping
// the scan that makes them, even if one throws. The failure text is filled in on success too, so
// the returned code decides.
net::RigError RadioUnit::ScanTune(qint64 hz, int rasterItem, QString& failure) {
    struct Tuning {
        bool& flag;
        explicit Tuning(bool& f) : flag(f) { flag = true; }
        ~Tuning() { flag = false; }
    } tuning(mScanTuning);
    const net::RigError error = RunForClient([this, hz, rasterItem] {
        // The raster goes first, because PlaceFrequency looks for the nearest channel in the
        // raster then in force.
        SetRasterItem(rasterItem);
        PlaceFrequency(hz);
        FreqSetzen();
    });
    failure = mClientMessage.isEmpty() ? kMeldungUebertragungsfehler : mClientMessage;
    return error;
}

// A start returns an empty text when the scan runs, or the reason why it was refused. That reason
// is kept as the client's message, and the code tells a closed port from any other refusal.
net::RigError RadioUnit::ScanCommand(net::ScanRequest request) {
    mClientMessage.clear();
    QString refused;
    switch (request) {
    case net::ScanRequest::Stop:
        mScan->Stop();
        return net::kRigOk;
    case net::ScanRequest::Memory:
        refused = mScan->StartMemory();
        break;
    case net::ScanRequest::Band:
        refused = mScan->StartBand(std::llround(mFreq_Start * 1000), std::llround(mFreq_Ende * 1000));
        break;
    }
    if (refused.isEmpty())
        return net::kRigOk;
    mClientMessage = refused;
    return ComPort.Connected() ? net::kRigNotAvailable : net::kRigPowerOff;
}
