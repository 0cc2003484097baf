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

constexpr std::array<const char*, 4> kDataBitsTexts{"5", "6", "7", "8"};
constexpr std::array<const char*, 5> kParityTexts{"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array<const char*, 3> kStopBitsTexts{"1", "1.5", "2"};
constexpr std::array<const char*, 4> kFlowTexts{"Hardware", "Software", "None", "Custom"};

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

int BaudRateValue(TBaudRate rate) {
    return kBaudRates[static_cast<std::size_t>(rate)].value;
}

TComPort::TComPort() = default;

TComPort::~TComPort() {
    // Closing here must not throw or call back into a window that is going away.
    OnAfterClose = nullptr;
    if (mLine)
        mLine->Close();
}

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
    case TFlowControl::fcCustom:
        break;
    }
}

void TComPort::BeginUpdate() {
    ++mUpdateCount;
}

void TComPort::EndUpdate() {
    if (mUpdateCount > 0 && --mUpdateCount == 0 && Connected())
        ApplyLineSettings();
}

bool TComPort::Connected() const {
    return mLine && mLine->IsOpen();
}

void TComPort::Fail(const QString& cause) const {
    throw EComPort(QStringLiteral("Serial port %1: %2").arg(mPortName, cause));
}

void TComPort::Open() {
    if (Connected())
        return;
    if (!mLine) {
        mLine = SerialLine::Create();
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
        Fail(QStringLiteral("cannot be opened: the device does not exist"));
    case SerialLine::OpenError::InUse:
        Fail(QStringLiteral("cannot be opened: it is in use by another program"));
    case SerialLine::OpenError::PermissionDenied:
        Fail(QStringLiteral("cannot be opened: permission denied. Membership of the "
                            "'dialout' group is the usual cure (sudo usermod -aG dialout "
                            "$USER, then log in again)"));
    case SerialLine::OpenError::Busy:
        Fail(QStringLiteral("cannot be opened: it is busy (%1)").arg(detail));
    case SerialLine::OpenError::Other:
        Fail(QStringLiteral("cannot be opened: %1").arg(detail));
    }
    try {
        ApplyLineSettings();
        // The line starts with DTR and RTS inactive; the caller raises them when it wants.
        SetDTR(false);
        if (mFlow.ControlRTS != TRTSFlowControl::rtsHandshake)
            SetRTS(false);
    } catch (...) {
        mLine->Close();
        throw;
    }
    if (OnAfterOpen)
        OnAfterOpen();
}

void TComPort::Close() {
    if (!Connected())
        return;
    mLine->Close();
    mLost = false;
    if (OnAfterClose)
        OnAfterClose();
}

void TComPort::ApplyLineSettings() {
    LineSettings settings;
    settings.baudRate =
        mBaudRate == TBaudRate::brCustom ? mCustomBaudRate : BaudRateValue(mBaudRate);
    settings.dataBits = 5 + static_cast<int>(mDataBits);
    settings.parity = static_cast<int>(mParity);
    settings.stopBits = static_cast<int>(mStopBits);
    // The drivers know whole schemes only; a custom mix of switches gets the nearest one.
    if (mFlow.OutCTSFlow || mFlow.ControlRTS == TRTSFlowControl::rtsHandshake)
        settings.flow = LineSettings::Flow::Hardware;
    else if (mFlow.XonXoffIn || mFlow.XonXoffOut)
        settings.flow = LineSettings::Flow::Software;
    switch (mLine->Apply(settings)) {
    case SerialLine::Refused::None:
        break;
    case SerialLine::Refused::BaudRate:
        Fail(QStringLiteral("the baud rate %1 is not supported").arg(settings.baudRate));
    case SerialLine::Refused::DataBits:
        Fail(QStringLiteral("%1 data bits are not supported").arg(DataBitsToStr(mDataBits)));
    case SerialLine::Refused::Parity:
        Fail(QStringLiteral("parity %1 is not supported").arg(ParityToStr(mParity)));
    case SerialLine::Refused::StopBits:
        Fail(QStringLiteral("%1 stop bits are not supported on this system")
                 .arg(StopBitsToStr(mStopBits)));
    case SerialLine::Refused::FlowControl:
        Fail(QStringLiteral("flow control %1 is not supported")
                 .arg(FlowControlToStr(FlowControlSummary())));
    }
}

void TComPort::SetDTR(bool on) {
    if (!Connected())
        Fail(QStringLiteral("DTR cannot be set: the port is not open"));
    if (mLost)
        return;
    QString detail;
    // A line without modem lines (a pseudo-terminal) is no reason not to talk on it.
    if (mLine->SetDTR(on, detail) == SerialLine::Result::Failed)
        Fail(QStringLiteral("DTR cannot be set (%1)").arg(detail));
}

void TComPort::SetRTS(bool on) {
    if (!Connected())
        Fail(QStringLiteral("RTS cannot be set: the port is not open"));
    if (mLost)
        return;
    QString detail;
    if (mLine->SetRTS(on, detail) == SerialLine::Result::Failed)
        Fail(QStringLiteral("RTS cannot be set (%1)").arg(detail));
}

void TComPort::Lose(const char* what, const QString& detail) {
    // The port stays open as far as the program knows, so that disconnecting still works: it
    // must not fail on the modem lines of a device that is gone.
    mLost = true;
    Fail(QStringLiteral("the connection to the device was lost while %1 (%2)")
             .arg(QLatin1String(what), detail));
}

void TComPort::ClearBuffer(bool input, bool output) {
    if (!Connected())
        Fail(QStringLiteral("the buffers cannot be cleared: the port is not open"));
    QString detail;
    if (mLine->Clear(input, output, detail) == SerialLine::Result::Lost)
        Lose("clearing the buffers", detail);
}

int TComPort::WriteStr(const QString& text) {
    if (!Connected())
        Fail(QStringLiteral("cannot write: the port is not open"));
    const QByteArray bytes = EncodeWindows1252(text);
    const int timeout =
        totalTimeout(mTimeouts.WriteTotalMultiplier, mTimeouts.WriteTotalConstant, bytes.size());
    QString detail;
    switch (mLine->Write(bytes, timeout, detail)) {
    case SerialLine::Result::Lost:
    case SerialLine::Result::Failed:
        Lose("writing", detail);
    case SerialLine::Result::TimedOut:
        Fail(QStringLiteral("writing timed out"));
    default:
        break;
    }
    return static_cast<int>(bytes.size());
}

int TComPort::InputCount() {
    if (!Connected())
        Fail(QStringLiteral("cannot read: the port is not open"));
    QString detail;
    const int count = mLine->Available(detail);
    if (count < 0)
        Lose("reading", detail);
    return count;
}

void TComPort::WaitForInput(int ms) {
    if (!Connected())
        Fail(QStringLiteral("cannot read: the port is not open"));
    mLine->WaitForInput(ms);
}

int TComPort::ReadStr(QString& text, int count) {
    if (!Connected())
        Fail(QStringLiteral("cannot read: the port is not open"));
    text.clear();
    if (count <= 0)
        return 0;
    const int timeout =
        totalTimeout(mTimeouts.ReadTotalMultiplier, mTimeouts.ReadTotalConstant, count);
    QByteArray bytes;
    QString detail;
    const SerialLine::Result result = mLine->Read(count, timeout, bytes, detail);
    if (result == SerialLine::Result::Lost || result == SerialLine::Result::Failed)
        Lose("reading", detail);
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
        if (mBaudRate == TBaudRate::brCustom)
            ini.WriteInteger(kSection, QStringLiteral("CustomBaudRate"), mCustomBaudRate);
        ini.WriteString(kSection, QStringLiteral("StopBits"), StopBitsToStr(mStopBits));
        ini.WriteString(kSection, QStringLiteral("DataBits"), DataBitsToStr(mDataBits));
        ini.WriteString(kSection, QStringLiteral("Parity"), ParityToStr(mParity));
        ini.WriteString(kSection, QStringLiteral("FlowControl"),
                        FlowControlToStr(FlowControlSummary()));
    } catch (const EIniFile& e) {
        throw EComPort(ErrorBoxText(QString::fromStdString(e.what())) +
                       QStringLiteral(" Failed to store settings"));
    }
}

void TComPort::LoadSettings(TStoreType, const QString& path) {
    const IniFile ini(path);
    BeginUpdate();
    mPortName = ini.ReadString(kSection, QStringLiteral("Port"), mPortName);
    if (!StrToBaudRate(
            ini.ReadString(kSection, QStringLiteral("BaudRate"), BaudRateToStr(mBaudRate)),
            mBaudRate))
        mBaudRate = TBaudRate::br9600;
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
    TFlowControl flow = TFlowControl::fcCustom;
    StrToFlowControl(ini.ReadString(kSection, QStringLiteral("FlowControl"),
                                    FlowControlToStr(FlowControlSummary())),
                     flow);
    SetFlowControlSummary(flow);
    EndUpdate();
}
