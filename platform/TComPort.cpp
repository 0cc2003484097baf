#include "platform/TComPort.h"

#include "platform/ErrorText.h"
#include "platform/IniFile.h"
#include "platform/Windows1252.h"

#include <QSerialPort>

#include <array>

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
    if (mSerial)
        mSerial->close();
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
    return mSerial && mSerial->isOpen();
}

void TComPort::Fail(const QString& cause) const {
    throw EComPort(QStringLiteral("Serial port %1: %2").arg(mPortName, cause));
}

void TComPort::Open() {
    if (Connected())
        return;
    if (!mSerial)
        mSerial = std::make_unique<QSerialPort>();
    mSerial->setPortName(mPortName);
    if (!mSerial->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = mSerial->error();
        const QString detail = mSerial->errorString();
        mSerial->clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            Fail(QStringLiteral("cannot be opened: the device does not exist"));
        case QSerialPort::PermissionError:
            // Qt reports a port held by another program through its lock file as a
            // permission error; the two have different cures.
            if (detail.contains(QLatin1String("lock"), Qt::CaseInsensitive))
                Fail(QStringLiteral("cannot be opened: it is in use by another program"));
            Fail(QStringLiteral("cannot be opened: permission denied. Membership of the "
                                "'dialout' group is the usual cure (sudo usermod -aG dialout "
                                "$USER, then log in again)"));
        case QSerialPort::OpenError:
            Fail(QStringLiteral("cannot be opened: it is busy (%1)").arg(detail));
        default:
            Fail(QStringLiteral("cannot be opened: %1").arg(detail));
        }
    }
    try {
        ApplyLineSettings();
        // The line starts with DTR and RTS inactive; the caller raises them when it wants.
        SetDTR(false);
        if (mFlow.ControlRTS != TRTSFlowControl::rtsHandshake)
            SetRTS(false);
    } catch (...) {
        mSerial->close();
        throw;
    }
    if (OnAfterOpen)
        OnAfterOpen();
}

void TComPort::Close() {
    if (!Connected())
        return;
    mSerial->close();
    mLost = false;
    if (OnAfterClose)
        OnAfterClose();
}

void TComPort::ApplyLineSettings() {
    QSerialPort& s = *mSerial;
    const int rate = mBaudRate == TBaudRate::brCustom ? mCustomBaudRate : BaudRateValue(mBaudRate);
    if (!s.setBaudRate(rate))
        Fail(QStringLiteral("the baud rate %1 is not supported").arg(rate));
    static constexpr std::array<QSerialPort::DataBits, 4> dataBits{
        QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7, QSerialPort::Data8};
    if (!s.setDataBits(dataBits[static_cast<std::size_t>(mDataBits)]))
        Fail(QStringLiteral("%1 data bits are not supported").arg(DataBitsToStr(mDataBits)));
    static constexpr std::array<QSerialPort::Parity, 5> parity{
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    if (!s.setParity(parity[static_cast<std::size_t>(mParity)]))
        Fail(QStringLiteral("parity %1 is not supported").arg(ParityToStr(mParity)));
    static constexpr std::array<QSerialPort::StopBits, 3> stopBits{
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    if (!s.setStopBits(stopBits[static_cast<std::size_t>(mStopBits)]))
        Fail(QStringLiteral("%1 stop bits are not supported on this system")
                 .arg(StopBitsToStr(mStopBits)));
    // Qt knows whole schemes only; a custom mix of switches gets the nearest one.
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (mFlow.OutCTSFlow || mFlow.ControlRTS == TRTSFlowControl::rtsHandshake)
        flow = QSerialPort::HardwareControl;
    else if (mFlow.XonXoffIn || mFlow.XonXoffOut)
        flow = QSerialPort::SoftwareControl;
    if (!s.setFlowControl(flow))
        Fail(QStringLiteral("flow control %1 is not supported")
                 .arg(FlowControlToStr(FlowControlSummary())));
}

bool TComPort::IsPseudoTerminal() const {
    QString path = mPortName;
    if (!path.contains(QLatin1Char('/')))
        path.prepend(QLatin1String("/dev/"));
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
    const unsigned majorNumber = major(info.st_rdev);
    return majorNumber >= 136 && majorNumber <= 143;
}

void TComPort::SetDTR(bool on) {
    if (!Connected())
        Fail(QStringLiteral("DTR cannot be set: the port is not open"));
    if (mLost || IsPseudoTerminal())
        return;
    if (!mSerial->setDataTerminalReady(on)) {
        const QString detail = mSerial->errorString();
        mSerial->clearError();
        Fail(QStringLiteral("DTR cannot be set (%1)").arg(detail));
    }
}

void TComPort::SetRTS(bool on) {
    if (!Connected())
        Fail(QStringLiteral("RTS cannot be set: the port is not open"));
    // Under hardware handshake the driver owns RTS.
    if (mLost || IsPseudoTerminal() || mSerial->flowControl() == QSerialPort::HardwareControl)
        return;
    if (!mSerial->setRequestToSend(on)) {
        const QString detail = mSerial->errorString();
        mSerial->clearError();
        Fail(QStringLiteral("RTS cannot be set (%1)").arg(detail));
    }
}

void TComPort::ThrowIfLost(const char* what) {
    const QSerialPort::SerialPortError error = mSerial->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
        mSerial->clearError();
        return;
    }
    const QString detail = mSerial->errorString();
    mSerial->clearError();
    // A read or write that fails means the device went away (a USB adapter pulled, the peer
    // hung up). The port stays open as far as the program knows, so that disconnecting
    // still works: it must not fail on the modem lines of a device that is gone.
    mLost = true;
    Fail(QStringLiteral("the connection to the device was lost while %1 (%2)")
             .arg(QLatin1String(what), detail));
}

void TComPort::ClearBuffer(bool input, bool output) {
    if (!Connected())
        Fail(QStringLiteral("the buffers cannot be cleared: the port is not open"));
    QSerialPort::Directions directions;
    if (input)
        directions |= QSerialPort::Input;
    if (output)
        directions |= QSerialPort::Output;
    if (directions && !mSerial->clear(directions))
        ThrowIfLost("clearing the buffers");
}

int TComPort::WriteStr(const QString& text) {
    if (!Connected())
        Fail(QStringLiteral("cannot write: the port is not open"));
    const QByteArray bytes = EncodeWindows1252(text);
    mSerial->clearError();
    const qint64 written = mSerial->write(bytes);
    if (written < 0)
        ThrowIfLost("writing");
    const int timeout =
        totalTimeout(mTimeouts.WriteTotalMultiplier, mTimeouts.WriteTotalConstant, bytes.size());
    while (mSerial->bytesToWrite() > 0) {
        if (!mSerial->waitForBytesWritten(timeout)) {
            ThrowIfLost("writing");
            if (mSerial->bytesToWrite() > 0)
                Fail(QStringLiteral("writing timed out"));
        }
    }
    return static_cast<int>(written);
}

int TComPort::InputCount() {
    if (!Connected())
        Fail(QStringLiteral("cannot read: the port is not open"));
    if (mSerial->bytesAvailable() == 0 && DriverHasInput()) {
        // No event loop runs during a command, so the driver's bytes are pulled in by hand.
        if (!mSerial->waitForReadyRead(0))
            ThrowIfLost("reading");
    }
    return static_cast<int>(mSerial->bytesAvailable());
}

bool TComPort::DriverHasInput() const {
    pollfd fd{static_cast<int>(mSerial->handle()), POLLIN, 0};
    // A hang-up or error counts as input: reading it lets the port report what happened.
    return ::poll(&fd, 1, 0) > 0;
}

void TComPort::WaitForInput(int ms) {
    if (!Connected())
        Fail(QStringLiteral("cannot read: the port is not open"));
    if (mSerial->bytesAvailable() > 0)
        return;
    // A plain poll on the descriptor: waiting here must cost next to nothing, as a silent
    // board is waited on for thousands of pauses.
    pollfd fd{static_cast<int>(mSerial->handle()), POLLIN, 0};
    ::poll(&fd, 1, ms);
}

int TComPort::ReadStr(QString& text, int count) {
    if (!Connected())
        Fail(QStringLiteral("cannot read: the port is not open"));
    text.clear();
    if (count <= 0)
        return 0;
    if (mSerial->bytesAvailable() == 0) {
        const int timeout =
            totalTimeout(mTimeouts.ReadTotalMultiplier, mTimeouts.ReadTotalConstant, count);
        if (!mSerial->waitForReadyRead(timeout))
            ThrowIfLost("reading");
    }
    const QByteArray bytes = mSerial->read(count);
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
