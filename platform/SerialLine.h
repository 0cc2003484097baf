#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The line settings as the system's driver takes them.
struct LineSettings {
    enum class Flow { None, Hardware, Software };
    int baudRate = 9600;
    int dataBits = 8; // 5 to 8
    int parity = 0;   // None, Odd, Even, Mark, Space
    int stopBits = 0; // 1, 1.5, 2
    Flow flow = Flow::None;
};

// The system's side of a serial line: open, set, read and write, nothing more. TComPort keeps
// the setting texts, the ini file and the wording of errors for every system; this class
// answers with results and the system's own detail text.
class SerialLine {
public:
    enum class Result {
        Done,
        NoModemLines, // the line has no DTR/RTS to switch (a pseudo-terminal, a mapped one)
        TimedOut,
        Lost, // the device went away
        Failed
    };
    enum class OpenError { None, NotFound, InUse, PermissionDenied, Busy, Other };
    enum class Refused { None, BaudRate, DataBits, Parity, StopBits, FlowControl };
    // Causes whose cure differs from one system to the next.
    enum class Cause { NotFound, InUse, PermissionDenied, Lost };

    // What the user does about a cause on this system, in German, one or two sentences.
    static QString Cure(Cause cause, const QString& name);

    static std::unique_ptr<SerialLine> Create();
    virtual ~SerialLine() = default;

    virtual OpenError Open(const QString& name, QString& detail) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual Refused Apply(const LineSettings& settings) = 0;

    virtual Result SetDTR(bool on, QString& detail) = 0;
    virtual Result SetRTS(bool on, QString& detail) = 0;
    virtual Result Clear(bool input, bool output, QString& detail) = 0;
    // Returns when every byte has gone out, or after timeoutMs.
    virtual Result Write(const QByteArray& bytes, int timeoutMs, QString& detail) = 0;
    // Bytes received and waiting; -1 when the device went away (detail says why).
    virtual int Available(QString& detail) = 0;
    // Up to count bytes; when none wait, waits up to timeoutMs for the first ones.
    virtual Result Read(int count, int timeoutMs, QByteArray& bytes, QString& detail) = 0;
    // Sleeps up to ms milliseconds, returning early when input arrives.
    virtual void WaitForInput(int ms) = 0;
    // Whether the line has failed for good while nobody used it (hung up, device gone),
    // without reading or waiting; detail says why.
    virtual bool Broken(QString& detail) = 0;

    // Called with the count of bytes that arrived between exchanges, when the event loop
    // ran, and were dropped: nobody asked for them, and kept they would fill memory. A line
    // whose driver holds what arrives in a queue of fixed size (Windows) needs no reader and
    // never calls it.
    void SetUnaskedInput(std::function<void(qint64 bytes)> dropped) {
        mUnasked = std::move(dropped);
    }

protected:
    std::function<void(qint64 bytes)> mUnasked;
};
