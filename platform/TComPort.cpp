/*
 * Keeps the settings of a serial port, opens it and exchanges text over it, while a SerialLine
 * does the system's part. The setters only store values; ApplyLineSettings gathers them into one
 * LineSettings for the line, during Open and when the outermost EndUpdate finds the port open.
 * Exchanges check Connected first and then use the line. Trouble ends in an EComPort in one of two
 * ways: Fail just throws, while Lose first closes the port and runs the callbacks. The tables at
 * the top give the texts under which settings are stored in the ini file and read back.
 */
#include "platform/TComPort.h"

#include "platform/ErrorText.h"
#include "platform/IniFile.h"
#include "platform/Windows1252.h"

#include "platform/SerialLine.h"

#include <array>

namespace {

struct BaudEntry {
    TBaudRate rate;
    const char* text;
    int value;
};

// The entries stand in the order of TBaudRate, because BaudRateToStr and BaudRateValue use the
// enum value as the index: br9600 is 7 and entry 7 is "9600". A rate added to the enum needs its
// entry at the same position.
constexpr std::array<BaudEntry, 16> kBaudRates{{
    {TBaudRate::brCustom, "Custom", 0},
    {TBaudRate::br110, "110", 110},
    {TBaudRate::br300, "300", 300},
    {TBaudRate::br600, "600", 600},
    {TBaudRate::br1200, "1200", 1200},
    {TBaudRate::br2400, "2400", 2400},
    {TBaudRate::br4800, "4800", 4800},
    {TBaudRate::br9600, "9600", 9600},
    {TBaudRate::br14400, "14400", 14400},
    {TBaudRate::br19200, "19200", 19200},
    {TBaudRate::br38400, "38400", 38400},
    {TBaudRate::br56000, "56000", 56000},
    {TBaudRate::br57600, "57600", 57600},
    {TBaudRate::br115200, "115200", 115200},
    {TBaudRate::br128000, "128000", 128000},
    {TBaudRate::br256000, "256000", 256000},
}};

// In this table and the three after it the position is the enum value, so the order must match the
// enum: dbEight is 3, and kDataBitsTexts[3] is "8".
constexpr std::array<const char*, 4> kDataBitsTexts{"5", "6", "7", "8"};
constexpr std::array<const char*, 5> kParityTexts{"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array<const char*, 3> kStopBitsTexts{"1", "1.5", "2"};
constexpr std::array<const char*, 4> kFlowTexts{"Hardware", "Software", "None", "Custom"};

// Turns the position of the matching text into the enum value: "odd" matches kParityTexts[1] and
// gives prOdd. Without a match, value keeps what it had, and callers rely on that.
template <typename Enum, std::size_t N>
bool lookUp(const std::array<const char*, N>& texts, const QString& text, Enum& value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(texts[i]), Qt::CaseInsensitive) == 0) {
            value = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

// The wait the component's time-out table allows for a transfer of count characters.
int totalTimeout(int multiplier, int constant, qint64 count) {
    // In milliseconds. With the default time-outs, writing 10 characters may take 1 * 10 + 500 =
    // 510 ms and reading 20 may take 1 * 20 + 2000 = 2020 ms.
    return static_cast<int>(multiplier * count + constant);
}

} // namespace

QString BaudRateToStr(TBaudRate rate) {
    return QLatin1String(kBaudRates[static_cast<std::size_t>(rate)].text);
}
QString DataBitsToStr(TDataBits bits) {
    return QLatin1String(kDataBitsTexts[static_cast<std::size_t>(bits)]);
}
QString ParityToStr(TParity parity) {
    return QLatin1String(kParityTexts[static_cast<std::size_t>(parity)]);
}
QString StopBitsToStr(TStopBits bits) {
    return QLatin1String(kStopBitsTexts[static_cast<std::size_t>(bits)]);
}
QString FlowControlToStr(TFlowControl flow) {
    return QLatin1String(kFlowTexts[static_cast<std::size_t>(flow)]);
}

bool StrToBaudRate(const QString& text, TBaudRate& rate) {
    for (const BaudEntry& entry : kBaudRates) {
        if (text.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0) {
            rate = entry.rate;
            return true;
        }
    }
    return false;
}
bool StrToDataBits(const QString& text, TDataBits& bits) {
    return lookUp(kDataBitsTexts, text, bits);
}
bool StrToParity(const QString& text, TParity& parity) {
    return lookUp(kParityTexts, text, parity);
}
bool StrToStopBits(const QString& text, TStopBits& bits) {
    return lookUp(kStopBitsTexts, text, bits);
}
bool StrToFlowControl(const QString& text, TFlowControl& flow) {
    return lookUp(kFlowTexts, text, flow);
}

// The 0 of brCustom never reaches the line, since ApplyLineSettings takes mCustomBaudRate for that
// case.
int BaudRateValue(TBaudRate rate) {
    return kBaudRates[static_cast<std::size_t>(rate)].value;
}

TComPort::TComPort() = default;

TComPort::~TComPort() {
    // Closing here must not throw or call back into a window that is going away.
    OnAfterClose = nullptr;
    // There is no line before the first Open.
    if (mLine)
        mLine->Close();
}

// Names a scheme only when all four switches fit it exactly. RTS handshake with CTS flow but
// XON/XOFF in one direction, for example, is fcCustom, and so is any mix with rtsEnable or
// rtsToggle.
TFlowControl TComPort::FlowControlSummary() const {
    const bool rtsHandshake = mFlow.ControlRTS == TRTSFlowControl::rtsHandshake;
    const bool rtsDisabled = mFlow.ControlRTS == TRTSFlowControl::rtsDisable;
    const bool xonBoth = mFlow.XonXoffIn && mFlow.XonXoffOut;
    const bool xonNone = !mFlow.XonXoffIn && !mFlow.XonXoffOut;
    if (rtsHandshake && mFlow.OutCTSFlow && xonNone)
        return TFlowControl::fcHardware;
    if (rtsDisabled && !mFlow.OutCTSFlow && xonBoth)
        return TFlowControl::fcSoftware;
    if (rtsDisabled && !mFlow.OutCTSFlow && xonNone)
        return TFlowControl::fcNone;
    return TFlowControl::fcCustom;
}

void TComPort::SetFlowControlSummary(TFlowControl flow) {
    switch (flow) {
    case TFlowControl::fcHardware:
        mFlow.ControlRTS = TRTSFlowControl::rtsHandshake;
        mFlow.OutCTSFlow = true;
        mFlow.XonXoffIn = mFlow.XonXoffOut = false;
        break;
    case TFlowControl::fcSoftware:
        mFlow.ControlRTS = TRTSFlowControl::rtsDisable;
        mFlow.OutCTSFlow = false;
        mFlow.XonXoffIn = mFlow.XonXoffOut = true;
        break;
    case TFlowControl::fcNone:
        mFlow.ControlRTS = TRTSFlowControl::rtsDisable;
        mFlow.OutCTSFlow = false;
        mFlow.XonXoffIn = mFlow.XonXoffOut = false;
        break;
    // There is no single set of switches to choose here, so a mix made through FlowControl()
    // survives.
    case TFlowControl::fcCustom:
        break;
    }
}

void TComPort::BeginUpdate() {
    ++mUpdateCount;
}

void TComPort::EndUpdate() {
    // Calls may nest, and only the outermost one applies the settings. A call without its
    // BeginUpdate does nothing and keeps the count from going negative. For a closed port nothing
    // is lost, as Open applies the stored values.
    if (mUpdateCount > 0 && --mUpdateCount == 0 && Connected())
        ApplyLineSettings();
}

bool TComPort::Connected() const {
    return mLine && mLine->IsOpen();
}

namespace {

// The texts name the port and say what to do; every face shows them as they are (the
// window's error box, the page, the station's log).
const QString kKeinAnschluss =
    QStringLiteral("Es ist kein Anschluss gewählt: unter \"Einstellung\" den Anschluss des "
                   "Velmogeräts wählen oder eintippen, oder Port in Abschnitt [ComPort] von "
                   "comsetup.ini eintragen.");
const QString kGibtEsNicht = QStringLiteral("Den Anschluss %1 gibt es nicht. %2");
const QString kBelegt =
    QStringLiteral("Der Anschluss %1 ist von einem anderen Programm belegt. %2");
const QString kKeinZugriff =
    QStringLiteral("Dieses Benutzerkonto darf den Anschluss %1 nicht öffnen. %2");
const QString kOeffnenUnmoeglich =
    QStringLiteral("Der Anschluss %1 lässt sich nicht öffnen (%2). Unter \"Einstellung\" "
                   "prüfen, ob es der Anschluss des Velmogeräts ist.");
// %2 is one of the phrases below, each with its own leading space, or empty when CheckLine found
// the loss; the sentence then reads "ist abgebrochen." without a gap.
const QString kAbgebrochen = QStringLiteral("Die Verbindung zum Gerät an %1 ist abgebrochen%2. %3");
const QString kBeimLesen = QStringLiteral(" (beim Lesen)");
const QString kBeimSchreiben = QStringLiteral(" (beim Schreiben)");
const QString kBeimLeeren = QStringLiteral(" (beim Leeren der Puffer)");
const QString kBaudrate =
    QStringLiteral("Der Anschluss %1 kann nicht mit %2 Baud arbeiten. Unter \"Einstellung\" die "
                   "Baudrate des Velmogeräts wählen.");
const QString kEinstellung =
    QStringLiteral("Der Anschluss %1 kann nicht mit %2 arbeiten. Den Wert in Abschnitt "
                   "[ComPort] von comsetup.ini ändern.");
const QString kDatenbits = QStringLiteral("%1 Datenbits");
const QString kParitaet = QStringLiteral("der Parität %1");
const QString kStoppbits = QStringLiteral("%1 Stoppbits");
const QString kFlusssteuerung = QStringLiteral("der Flusssteuerung %1");
const QString kLeitung =
    QStringLiteral("Die Leitung %1 des Anschlusses %2 lässt sich nicht schalten (%3). Das "
                   "Kabel oder der Adapter führt sie vielleicht nicht.");
const QString kSendetNicht =
    QStringLiteral("Der Anschluss %1 sendet nicht: das Schreiben dauerte zu lange. Ist eine "
                   "Flusssteuerung eingestellt, die das Gerät nicht bedient?");
const QString kNichtOffen =
    QStringLiteral("Der Anschluss %1 ist nicht geöffnet; zuerst verbinden (Connect).");

} // namespace

// Never returns. The switches in this file depend on it: their failing cases have no break and
// would otherwise run into the next case.
void TComPort::Fail(const QString& text) const {
    throw EComPort(text);
}

void TComPort::FailClosed() const {
    Fail(kNichtOffen.arg(mPortName));
}

void TComPort::Open() {
    if (Connected())
        return;
    // A name of blanks only counts as no port, but the name itself is passed on untrimmed.
    if (mPortName.trimmed().isEmpty())
        Fail(kKeinAnschluss);
    // The line object is made once and kept through later closing and opening, so its callback is
    // set only here.
    if (!mLine) {
        mLine = SerialLine::Create();
        // Capturing this is sound because a TComPort can't be copied and owns the line.
        // OnUnaskedInput is looked up at each call, so it may be set or changed after Open.
        mLine->SetUnaskedInput([this](qint64 bytes) {
            if (OnUnaskedInput)
                OnUnaskedInput(bytes);
        });
    }
    QString detail;
    switch (mLine->Open(mPortName, detail)) {
    case SerialLine::OpenError::None:
        break;
    case SerialLine::OpenError::NotFound:
        Fail(kGibtEsNicht.arg(mPortName, SerialLine::Cure(SerialLine::Cause::NotFound, mPortName)));
    case SerialLine::OpenError::InUse:
        Fail(kBelegt.arg(mPortName, SerialLine::Cure(SerialLine::Cause::InUse, mPortName)));
    case SerialLine::OpenError::PermissionDenied:
        Fail(kKeinZugriff.arg(mPortName,
                              SerialLine::Cure(SerialLine::Cause::PermissionDenied, mPortName)));
    // These have no cure text of their own, so the system's detail goes into the message.
    case SerialLine::OpenError::Busy:
    case SerialLine::OpenError::Other:
        Fail(kOeffnenUnmoeglich.arg(mPortName, detail));
    }
    // From here the line is open, and a refused setting or a modem line that can't be switched
    // must not leave it so.
    try {
        ApplyLineSettings();
        // The line starts with DTR and RTS inactive; the caller raises them when it wants.
        SetDTR(false);
        // With the handshake RTS belongs to the flow control, and setting it by hand would
        // interfere.
        if (mFlow.ControlRTS != TRTSFlowControl::rtsHandshake)
            SetRTS(false);
    } catch (...) {
        // Closes the line directly, as OnAfterOpen has not run yet and OnAfterClose would have no
        // counterpart.
        mLine->Close();
        throw;
    }
    // Runs last, with settings applied and modem lines set, so the callback can already use the
    // port.
    if (OnAfterOpen)
        OnAfterOpen();
}

void TComPort::Close() {
    if (!Connected())
        return;
    // The line goes first, so OnAfterClose sees a port that is no longer connected.
    mLine->Close();
    if (OnAfterClose)
        OnAfterClose();
}

// Needs an existing line, which both callers make sure of. A refused value throws with its name in
// the text; Open then closes the line, while after EndUpdate the port stays open.
void TComPort::ApplyLineSettings() {
    LineSettings settings;
    settings.baudRate =
        mBaudRate == TBaudRate::brCustom ? mCustomBaudRate : BaudRateValue(mBaudRate);
    // dbFive is 0, so dbEight gives 5 + 3 = 8.
    settings.dataBits = 5 + static_cast<int>(mDataBits);
    // Parity and stop bits go over as enum positions, not as counts: prEven is 2, and
    // sbTwoStopBits is also 2 while 1 stands for one and a half.
    settings.parity = static_cast<int>(mParity);
    settings.stopBits = static_cast<int>(mStopBits);
    // The drivers know whole schemes only; a custom mix of switches gets the nearest one.
    if (mFlow.OutCTSFlow || mFlow.ControlRTS == TRTSFlowControl::rtsHandshake)
        settings.flow = LineSettings::Flow::Hardware;
    else if (mFlow.XonXoffIn || mFlow.XonXoffOut)
        settings.flow = LineSettings::Flow::Software;
    // One call hands over the whole set, and the answer names the setting that was refused.
    switch (mLine->Apply(settings)) {
    case SerialLine::Refused::None:
        break;
    case SerialLine::Refused::BaudRate:
        Fail(kBaudrate.arg(mPortName).arg(settings.baudRate));
    case SerialLine::Refused::DataBits:
        Fail(kEinstellung.arg(mPortName, kDatenbits.arg(DataBitsToStr(mDataBits))));
    case SerialLine::Refused::Parity:
        Fail(kEinstellung.arg(mPortName, kParitaet.arg(ParityToStr(mParity))));
    case SerialLine::Refused::StopBits:
        Fail(kEinstellung.arg(mPortName, kStoppbits.arg(StopBitsToStr(mStopBits))));
    case SerialLine::Refused::FlowControl:
        Fail(kEinstellung.arg(mPortName,
                              kFlusssteuerung.arg(FlowControlToStr(FlowControlSummary()))));
    }
}

void TComPort::SetDTR(bool on) {
    if (!Connected())
        FailClosed();
    QString detail;
    // A line without modem lines (a pseudo-terminal) is no reason not to talk on it.
    if (mLine->SetDTR(on, detail) == SerialLine::Result::Failed)
        Fail(kLeitung.arg(QStringLiteral("DTR"), mPortName, detail));
}

void TComPort::SetRTS(bool on) {
    if (!Connected())
        FailClosed();
    QString detail;
    if (mLine->SetRTS(on, detail) == SerialLine::Result::Failed)
        Fail(kLeitung.arg(QStringLiteral("RTS"), mPortName, detail));
}

// Callers may count on this never returning. The text is made first, so it names the port that
// failed even if a callback chooses another one.
void TComPort::Lose(const QString& when) {
    // A line that failed for good does not heal: it is closed as Disconnect closes it (the
    // modem lines of a device that is gone are left alone), so that no face shows it as live
    // and the next command says plainly that the port is not open.
    const QString text =
        kAbgebrochen.arg(mPortName, when, SerialLine::Cure(SerialLine::Cause::Lost, mPortName));
    mLine->Close();
    if (OnAfterClose)
        OnAfterClose();
    // Comes after OnAfterClose, so whoever shows the text finds the port already closed.
    if (OnLost)
        OnLost(text);
    Fail(text);
}

void TComPort::ClearBuffer(bool input, bool output) {
    if (!Connected())
        FailClosed();
    QString detail;
    // Only a lost line ends the exchange here; other results are passed over.
    if (mLine->Clear(input, output, detail) == SerialLine::Result::Lost)
        Lose(kBeimLeeren);
}

int TComPort::WriteStr(const QString& text) {
    if (!Connected())
        FailClosed();
    // The time-out and the result count these bytes, not the UTF-16 units of the text. A character
    // outside the 16-bit range takes two units but is sent as one "?".
    const QByteArray bytes = EncodeWindows1252(text);
    const int timeout =
        totalTimeout(mTimeouts.WriteTotalMultiplier, mTimeouts.WriteTotalConstant, bytes.size());
    QString detail;
    switch (mLine->Write(bytes, timeout, detail)) {
    // Both mean that the line can't be relied on any more, so the port is closed.
    case SerialLine::Result::Lost:
    case SerialLine::Result::Failed:
        Lose(kBeimSchreiben);
    case SerialLine::Result::TimedOut:
        // A time-out leaves the port open, since the device may only be holding back the flow; the
        // caller can try again.
        Fail(kSendetNicht.arg(mPortName));
    default:
        break;
    }
    return static_cast<int>(bytes.size());
}

int TComPort::InputCount() {
    if (!Connected())
        FailClosed();
    QString detail;
    const int count = mLine->Available(detail);
    // A negative count is the line's sign of failure, while 0 just means that nothing has come
    // yet.
    if (count < 0)
        Lose(kBeimLesen);
    return count;
}

// Says nothing about whether input came or the line failed; InputCount, called afterwards, tells
// both.
void TComPort::WaitForInput(int ms) {
    if (!Connected())
        FailClosed();
    mLine->WaitForInput(ms);
}

void TComPort::CheckLine() {
    // Unlike the exchanges, a check of a closed port is no error, so it can be called at any time.
    if (!Connected())
        return;
    QString detail;
    if (mLine->Broken(detail))
        Lose(QString());
}

int TComPort::ReadStr(QString& text, int count) {
    if (!Connected())
        FailClosed();
    // Cleared before anything can fail, so text never keeps characters of an earlier read.
    text.clear();
    // Asking for nothing leaves the line alone, but on a closed port the error above still comes
    // first.
    if (count <= 0)
        return 0;
    const int timeout =
        totalTimeout(mTimeouts.ReadTotalMultiplier, mTimeouts.ReadTotalConstant, count);
    QByteArray bytes;
    QString detail;
    const SerialLine::Result result = mLine->Read(count, timeout, bytes, detail);
    // A time-out is not an error here: the bytes that came in time are returned, and the result
    // may be less than count, even 0.
    if (result == SerialLine::Result::Lost || result == SerialLine::Result::Failed)
        Lose(kBeimLesen);
    text = DecodeWindows1252(bytes);
    return static_cast<int>(bytes.size());
}

namespace {
const QString kSection = QStringLiteral("ComPort");
}

void TComPort::StoreSettings(TStoreType, const QString& path) const {
    IniFile ini(path);
    try {
        ini.WriteString(kSection, QStringLiteral("Port"), mPortName);
        ini.WriteString(kSection, QStringLiteral("BaudRate"), BaudRateToStr(mBaudRate));
        // The custom rate is written only while it is in use; otherwise the key in the file is
        // left as it was.
        if (mBaudRate == TBaudRate::brCustom)
            ini.WriteInteger(kSection, QStringLiteral("CustomBaudRate"), mCustomBaudRate);
        ini.WriteString(kSection, QStringLiteral("StopBits"), StopBitsToStr(mStopBits));
        ini.WriteString(kSection, QStringLiteral("DataBits"), DataBitsToStr(mDataBits));
        ini.WriteString(kSection, QStringLiteral("Parity"), ParityToStr(mParity));
        // Only the summary is stored. A mix of switches becomes "Custom", which LoadSettings can't
        // turn back into the single switches.
        ini.WriteString(kSection, QStringLiteral("FlowControl"),
                        FlowControlToStr(FlowControlSummary()));
    } catch (const EIniFile& e) {
        // Callers get the same exception type as for port errors, with a sentence added that the
        // settings were not saved.
        throw EComPort(ErrorBoxText(QString::fromStdString(e.what())) +
                       QStringLiteral(" Die Anschluss-Einstellungen wurden nicht gespeichert."));
    }
}

// A missing key keeps the present value, because that value is passed as the default. A text that
// names no value falls back to 9600, 1 stop bit, 8 data bits or no parity: with 19200 set, a
// missing BaudRate stays 19200 but "12345" gives 9600.
void TComPort::LoadSettings(TStoreType, const QString& path) {
    const IniFile ini(path);
    BeginUpdate();
    mPortName = ini.ReadString(kSection, QStringLiteral("Port"), mPortName);
    if (!StrToBaudRate(
            ini.ReadString(kSection, QStringLiteral("BaudRate"), BaudRateToStr(mBaudRate)),
            mBaudRate))
        mBaudRate = TBaudRate::br9600;
    // Here a missing key gives 9600, not the present custom rate.
    if (mBaudRate == TBaudRate::brCustom)
        mCustomBaudRate = ini.ReadInteger(kSection, QStringLiteral("CustomBaudRate"), 9600);
    if (!StrToStopBits(
            ini.ReadString(kSection, QStringLiteral("StopBits"), StopBitsToStr(mStopBits)),
            mStopBits))
        mStopBits = TStopBits::sbOneStopBit;
    if (!StrToDataBits(
            ini.ReadString(kSection, QStringLiteral("DataBits"), DataBitsToStr(mDataBits)),
            mDataBits))
        mDataBits = TDataBits::dbEight;
    if (!StrToParity(ini.ReadString(kSection, QStringLiteral("Parity"), ParityToStr(mParity)),
                     mParity))
        mParity = TParity::prNone;
    // An unknown text leaves this fcCustom in place, so SetFlowControlSummary then changes no
    // switch.
    TFlowControl flow = TFlowControl::fcCustom;
    StrToFlowControl(ini.ReadString(kSection, QStringLiteral("FlowControl"),
                                    FlowControlToStr(FlowControlSummary())),
                     flow);
    SetFlowControlSummary(flow);
    // On an open port the new line settings take effect now and may be refused with an EComPort; a
    // new port name waits for the next Open.
    EndUpdate();
}
