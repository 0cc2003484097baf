#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class SerialLine;

// Errors of the serial port: the text, in German, names the port and the cause and says
// what to do.
class EComPort : public std::runtime_error {
public:
    explicit EComPort(const QString& text) : std::runtime_error(text.toStdString()) {}
};

enum class TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TParity { prNone, prOdd, prEven, prMark, prSpace };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TStoreType { stIniFile };

struct TComFlowControl {
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    bool XonXoffIn = false;
    bool XonXoffOut = false;
};

struct TComTimeouts {
    int ReadTotalMultiplier = 1;
    int ReadTotalConstant = 2000;
    int WriteTotalMultiplier = 1;
    int WriteTotalConstant = 500;
};

// The port component's fixed texts for its setting values ("9600", "Custom", "1.5", "None" ...).
QString BaudRateToStr(TBaudRate rate);
QString DataBitsToStr(TDataBits bits);
QString ParityToStr(TParity parity);
QString StopBitsToStr(TStopBits bits);
QString FlowControlToStr(TFlowControl flow);
// Case-insensitive look-ups of those texts; false when the text names no value.
bool StrToBaudRate(const QString& text, TBaudRate& rate);
bool StrToDataBits(const QString& text, TDataBits& bits);
bool StrToParity(const QString& text, TParity& parity);
bool StrToStopBits(const QString& text, TStopBits& bits);
bool StrToFlowControl(const QString& text, TFlowControl& flow);
// The rate in bits per second; brCustom has none (0).
int BaudRateValue(TBaudRate rate);

// The serial line to the control board. The program asks for no line events and polls
// InputCount during a command, so no event loop is needed while the port is used. Nothing
// above this class sees the system's serial interface (platform/SerialLine.h).
class TComPort {
public:
    TComPort();
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    QString Port() const { return mPortName; }
    void SetPort(const QString& name) { mPortName = name; }
    TBaudRate BaudRate() const { return mBaudRate; }
    void SetBaudRate(TBaudRate rate) { mBaudRate = rate; }
    int CustomBaudRate() const { return mCustomBaudRate; }
    void SetCustomBaudRate(int rate) { mCustomBaudRate = rate; }
    TDataBits DataBits() const { return mDataBits; }
    void SetDataBits(TDataBits bits) { mDataBits = bits; }
    TParity Parity() const { return mParity; }
    void SetParity(TParity parity) { mParity = parity; }
    TStopBits StopBits() const { return mStopBits; }
    void SetStopBits(TStopBits bits) { mStopBits = bits; }
    const TComFlowControl& FlowControl() const { return mFlow; }
    TComFlowControl& FlowControl() { return mFlow; }
    const TComTimeouts& Timeouts() const { return mTimeouts; }

    // The summary of the four switches (RTS control, CTS output flow, XON/XOFF both ways).
    TFlowControl FlowControlSummary() const;
    // fcCustom leaves the switches alone; the other three set all four and nothing else.
    void SetFlowControlSummary(TFlowControl flow);

    // Settings changes made between these two calls take effect together.
    void BeginUpdate();
    void EndUpdate();

    // Run inside Open and Close, before they return.
    std::function<void()> OnAfterOpen;
    std::function<void()> OnAfterClose;
    // Bytes that came between exchanges and were dropped (see SerialLine::SetUnaskedInput).
    std::function<void(qint64 bytes)> OnUnaskedInput;
    // Run when the line failed for good (device gone, hang-up, I/O error): the port has been
    // closed, OnAfterClose has run, and the EComPort with the text follows.
    std::function<void(const QString& text)> OnLost;

    void Open();
    void Close();
    bool Connected() const;

    // No-ops on a pseudo-terminal, which has no modem lines.
    void SetDTR(bool on);
    void SetRTS(bool on);

    void ClearBuffer(bool input, bool output);
    // Sends the text as 8-bit characters (Windows-1252) and waits until it has gone out.
    int WriteStr(const QString& text);
    // Characters received and waiting, after pulling what the driver holds.
    int InputCount();
    // Reads up to count characters into text, one character per byte (Windows-1252).
    int ReadStr(QString& text, int count);
    // Sleeps up to ms milliseconds, returning early when input arrives.
    void WaitForInput(int ms);
    // Looks, without reading, whether an open line failed while unused; one that did is lost
    // as in an exchange (closed, OnLost, EComPort). Nothing for a closed port.
    void CheckLine();

    void StoreSettings(TStoreType type, const QString& path) const;
    void LoadSettings(TStoreType type, const QString& path);

private:
    void ApplyLineSettings();
    [[noreturn]] void Lose(const QString& when);
    [[noreturn]] void Fail(const QString& text) const;
    [[noreturn]] void FailClosed() const;

    QString mPortName = QStringLiteral("COM1");
    TBaudRate mBaudRate = TBaudRate::br9600;
    int mCustomBaudRate = 9600;
    TDataBits mDataBits = TDataBits::dbEight;
    TParity mParity = TParity::prNone;
    TStopBits mStopBits = TStopBits::sbOneStopBit;
    TComFlowControl mFlow;
    TComTimeouts mTimeouts;
    int mUpdateCount = 0;
    std::unique_ptr<SerialLine> mLine;
};
