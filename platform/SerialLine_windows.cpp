#include "platform/SerialLine.h"

#include <windows.h>

namespace {

QString systemText(DWORD code) {
    return qt_error_string(static_cast<int>(code));
}

// The Win32 communications API directly. Qt Serial Port's reader waits through an I/O
// completion port, which Wine completes at once without posting, so it never reads there;
// the exchange is synchronous anyway (bytes waiting, read, write), which these calls do
// plainly. The handle is overlapped only so that a wait for input can end after a time.
class WindowsSerialLine final : public SerialLine {
public:
    WindowsSerialLine() {
        mWaitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        mIoEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WindowsSerialLine() override {
        Close();
        ::CloseHandle(mWaitEvent);
        ::CloseHandle(mIoEvent);
    }

    OpenError Open(const QString& name, QString& detail) override {
        // COM10 and up open only through the device namespace; the prefix suits COM1 too.
        QString path = name;
        if (!path.startsWith(QLatin1String("\\\\")))
            path.prepend(QLatin1String("\\\\.\\"));
        mHandle = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
        if (mHandle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            detail = systemText(error);
            switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return OpenError::NotFound;
            // Windows answers a port that another program holds with "access denied".
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return OpenError::InUse;
            default:
                return OpenError::Other;
            }
        }
        // Reads return at once with what waits; waits for input are the caller's.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        ::SetCommTimeouts(mHandle, &timeouts);
        ::SetCommMask(mHandle, EV_RXCHAR);
        return OpenError::None;
    }

    void Close() override {
        if (mHandle == INVALID_HANDLE_VALUE)
            return;
        if (mWaitPending) {
            ::CancelIoEx(mHandle, &mWait);
            ::WaitForSingleObject(mWaitEvent, 1000);
            mWaitPending = false;
        }
        ::CloseHandle(mHandle);
        mHandle = INVALID_HANDLE_VALUE;
    }

    bool IsOpen() const override { return mHandle != INVALID_HANDLE_VALUE; }

    Refused Apply(const LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(mHandle, &dcb))
            return Refused::BaudRate;
        dcb.fBinary = TRUE;
        dcb.fAbortOnError = FALSE;
        dcb.fNull = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        // One setting at a time, as the driver may refuse each, and the refusal names it.
        dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
        if (!::SetCommState(mHandle, &dcb))
            return Refused::BaudRate;
        dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
        if (!::SetCommState(mHandle, &dcb))
            return Refused::DataBits;
        static constexpr BYTE parity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
        dcb.Parity = parity[settings.parity];
        dcb.fParity = settings.parity != 0;
        if (!::SetCommState(mHandle, &dcb))
            return Refused::Parity;
        static constexpr BYTE stopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
        dcb.StopBits = stopBits[settings.stopBits];
        if (!::SetCommState(mHandle, &dcb))
            return Refused::StopBits;
        const bool hardware = settings.flow == LineSettings::Flow::Hardware;
        const bool software = settings.flow == LineSettings::Flow::Software;
        dcb.fOutxCtsFlow = hardware;
        dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
        dcb.fOutX = dcb.fInX = software;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        if (!::SetCommState(mHandle, &dcb))
            return Refused::FlowControl;
        mHardwareFlow = hardware;
        return Refused::None;
    }

    Result SetDTR(bool on, QString& detail) override {
        return Escape(on ? SETDTR : CLRDTR, detail);
    }

    Result SetRTS(bool on, QString& detail) override {
        // Under hardware handshake the driver owns RTS.
        if (mHardwareFlow)
            return Result::Done;
        return Escape(on ? SETRTS : CLRRTS, detail);
    }

    Result Clear(bool input, bool output, QString& detail) override {
        DWORD flags = 0;
        if (input)
            flags |= PURGE_RXCLEAR | PURGE_RXABORT;
        if (output)
            flags |= PURGE_TXCLEAR | PURGE_TXABORT;
        if (flags && !::PurgeComm(mHandle, flags)) {
            detail = systemText(::GetLastError());
            return Result::Lost;
        }
        return Result::Done;
    }

    Result Write(const QByteArray& bytes, int timeoutMs, QString& detail) override {
        OVERLAPPED overlapped{};
        overlapped.hEvent = mIoEvent;
        ::ResetEvent(mIoEvent);
        DWORD written = 0;
        if (!::WriteFile(mHandle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written,
                         &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                detail = systemText(error);
                return Result::Lost;
            }
            if (::WaitForSingleObject(mIoEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
                ::CancelIo(mHandle);
                ::GetOverlappedResult(mHandle, &overlapped, &written, TRUE);
                return Result::TimedOut;
            }
            if (!::GetOverlappedResult(mHandle, &overlapped, &written, FALSE)) {
                detail = systemText(::GetLastError());
                return Result::Lost;
            }
        }
        return written < static_cast<DWORD>(bytes.size()) ? Result::TimedOut : Result::Done;
    }

    int Available(QString& detail) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(mHandle, &errors, &status)) {
            detail = systemText(::GetLastError());
            return -1;
        }
        return static_cast<int>(status.cbInQue);
    }

    Result Read(int count, int timeoutMs, QByteArray& bytes, QString& detail) override {
        bytes.clear();
        const int waiting = Available(detail);
        if (waiting < 0)
            return Result::Lost;
        if (waiting == 0) {
            WaitForInput(timeoutMs);
            if (Available(detail) < 0)
                return Result::Lost;
        }
        bytes.resize(count);
        OVERLAPPED overlapped{};
        overlapped.hEvent = mIoEvent;
        ::ResetEvent(mIoEvent);
        DWORD read = 0;
        if (!::ReadFile(mHandle, bytes.data(), static_cast<DWORD>(count), &read, &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING ||
                !::GetOverlappedResult(mHandle, &overlapped, &read, TRUE)) {
                detail = systemText(error == ERROR_IO_PENDING ? ::GetLastError() : error);
                bytes.clear();
                return Result::Lost;
            }
        }
        bytes.resize(static_cast<qsizetype>(read));
        return Result::Done;
    }

    void WaitForInput(int ms) override {
        QString detail;
        if (Available(detail) != 0)
            return;
        // One wait for the next byte stays pending across calls: ending a wait early is
        // the driver's least tested path, and a wait that fired for bytes already read only
        // wakes the caller once too often.
        if (!mWaitPending) {
            mWait = OVERLAPPED{};
            mWait.hEvent = mWaitEvent;
            ::ResetEvent(mWaitEvent);
            if (::WaitCommEvent(mHandle, &mEvents, &mWait))
                return;
            if (::GetLastError() != ERROR_IO_PENDING) {
                // No wait to be had: sleep, so that a caller's loop does not spin.
                ::Sleep(static_cast<DWORD>(ms));
                return;
            }
            mWaitPending = true;
            // Bytes that came between the count and the wait's start fired no event.
            if (Available(detail) != 0)
                return;
        }
        if (::WaitForSingleObject(mWaitEvent, static_cast<DWORD>(ms)) == WAIT_OBJECT_0) {
            DWORD ignored = 0;
            ::GetOverlappedResult(mHandle, &mWait, &ignored, FALSE);
            mWaitPending = false;
        }
    }

    bool Broken(QString& detail) override {
        // A pulled USB adapter leaves a handle that every call refuses.
        return Available(detail) < 0;
    }

private:
    Result Escape(DWORD function, QString& detail) {
        if (::EscapeCommFunction(mHandle, function))
            return Result::Done;
        const DWORD error = ::GetLastError();
        // A line without modem lines, such as a pseudo-terminal that Wine maps to a COM port.
        if (error == ERROR_NOT_SUPPORTED)
            return Result::NoModemLines;
        detail = systemText(error);
        return Result::Failed;
    }

    HANDLE mHandle = INVALID_HANDLE_VALUE;
    HANDLE mWaitEvent = nullptr;
    HANDLE mIoEvent = nullptr;
    OVERLAPPED mWait{};
    DWORD mEvents = 0;
    bool mWaitPending = false;
    bool mHardwareFlow = false;
};

} // namespace

// In the words Windows itself uses for the places the cure is found.
QString SerialLine::Cure(Cause cause, const QString&) {
    switch (cause) {
    case Cause::NotFound:
        return QStringLiteral("Ist der Adapter eingesteckt? Im Geräte-Manager steht unter "
                              "\"Anschlüsse (COM & LPT)\", welchen COM-Anschluss er hat; diesen "
                              "unter \"Einstellung\" wählen.");
    case Cause::InUse:
        return QStringLiteral("Das andere Programm schließen, das den Anschluss verwendet (etwa "
                              "ein Terminalprogramm), und erneut verbinden.");
    case Cause::PermissionDenied:
        return QStringLiteral("Windows verweigert den Zugriff; im Geräte-Manager unter "
                              "\"Anschlüsse (COM & LPT)\" prüfen, ob der Anschluss "
                              "funktioniert.");
    case Cause::Lost:
        return QStringLiteral("Bitte prüfen, ob der Adapter noch eingesteckt und das Gerät "
                              "eingeschaltet ist.");
    }
    return QString();
}

std::unique_ptr<SerialLine> SerialLine::Create() {
    return std::make_unique<WindowsSerialLine>();
}
