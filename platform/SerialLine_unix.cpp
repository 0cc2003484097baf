#include "platform/SerialLine.h"

#include <QFile>
#include <QSerialPort>

#include <array>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Qt Serial Port for the line, and poll() on its descriptor for what Qt's waits cannot say
// without an event loop: whether the driver holds bytes, and a wait that costs next to nothing.
class UnixSerialLine final : public SerialLine {
public:
    UnixSerialLine() {
        // Qt reads whatever the line brings into its buffer while the event loop runs; the
        // buffer is bounded, and what nobody asked for is dropped as it comes.
        mSerial.setReadBufferSize(kReadBufferBytes);
        QObject::connect(&mSerial, &QSerialPort::readyRead, &mSerial, [this] { DropUnasked(); });
    }

    OpenError Open(const QString& name, QString& detail) override {
        mName = name;
        mSerial.setPortName(name);
        if (mSerial.open(QIODevice::ReadWrite))
            return OpenError::None;
        const QSerialPort::SerialPortError error = mSerial.error();
        detail = mSerial.errorString();
        mSerial.clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return OpenError::NotFound;
        case QSerialPort::PermissionError:
            // Qt reports a port held by another program (its lock file, or the exclusive
            // mode another program set: EBUSY) as a permission error; the two have different
            // cures, and only the device's own permissions tell them apart.
            if (detail.contains(QLatin1String("lock"), Qt::CaseInsensitive) || MayOpen(name))
                return OpenError::InUse;
            return OpenError::PermissionDenied;
        case QSerialPort::OpenError:
            return OpenError::Busy;
        default:
            return OpenError::Other;
        }
    }

    void Close() override { mSerial.close(); }
    bool IsOpen() const override { return mSerial.isOpen(); }

    Refused Apply(const LineSettings& settings) override {
        if (!mSerial.setBaudRate(settings.baudRate))
            return Refused::BaudRate;
        static constexpr std::array<QSerialPort::DataBits, 4> dataBits{
            QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7, QSerialPort::Data8};
        if (!mSerial.setDataBits(dataBits[static_cast<std::size_t>(settings.dataBits - 5)]))
            return Refused::DataBits;
        static constexpr std::array<QSerialPort::Parity, 5> parity{
            QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
            QSerialPort::MarkParity, QSerialPort::SpaceParity};
        if (!mSerial.setParity(parity[static_cast<std::size_t>(settings.parity)]))
            return Refused::Parity;
        static constexpr std::array<QSerialPort::StopBits, 3> stopBits{
            QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
        if (!mSerial.setStopBits(stopBits[static_cast<std::size_t>(settings.stopBits)]))
            return Refused::StopBits;
        static constexpr std::array<QSerialPort::FlowControl, 3> flow{
            QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl};
        if (!mSerial.setFlowControl(flow[static_cast<std::size_t>(settings.flow)]))
            return Refused::FlowControl;
        return Refused::None;
    }

    Result SetDTR(bool on, QString& detail) override {
        if (IsPseudoTerminal())
            return Result::NoModemLines;
        if (mSerial.setDataTerminalReady(on))
            return Result::Done;
        detail = mSerial.errorString();
        mSerial.clearError();
        return Result::Failed;
    }

    Result SetRTS(bool on, QString& detail) override {
        if (IsPseudoTerminal())
            return Result::NoModemLines;
        // Under hardware handshake the driver owns RTS.
        if (mSerial.flowControl() == QSerialPort::HardwareControl)
            return Result::Done;
        if (mSerial.setRequestToSend(on))
            return Result::Done;
        detail = mSerial.errorString();
        mSerial.clearError();
        return Result::Failed;
    }

    Result Clear(bool input, bool output, QString& detail) override {
        QSerialPort::Directions directions;
        if (input)
            directions |= QSerialPort::Input;
        if (output)
            directions |= QSerialPort::Output;
        if (directions && !mSerial.clear(directions) && Lost(detail))
            return Result::Lost;
        return Result::Done;
    }

    Result Write(const QByteArray& bytes, int timeoutMs, QString& detail) override {
        const InCall inCall(mInCall);
        mSerial.clearError();
        if (mSerial.write(bytes) < 0 && Lost(detail))
            return Result::Lost;
        while (mSerial.bytesToWrite() > 0) {
            if (!mSerial.waitForBytesWritten(timeoutMs)) {
                if (Lost(detail))
                    return Result::Lost;
                if (mSerial.bytesToWrite() > 0)
                    return Result::TimedOut;
            }
        }
        return Result::Done;
    }

    int Available(QString& detail) override {
        const InCall inCall(mInCall);
        if (mSerial.bytesAvailable() == 0 && DriverHasInput()) {
            // No event loop runs during a command, so the driver's bytes are pulled in by hand.
            if (!mSerial.waitForReadyRead(0) && Lost(detail))
                return -1;
        }
        return static_cast<int>(mSerial.bytesAvailable());
    }

    Result Read(int count, int timeoutMs, QByteArray& bytes, QString& detail) override {
        const InCall inCall(mInCall);
        if (mSerial.bytesAvailable() == 0 && !mSerial.waitForReadyRead(timeoutMs) && Lost(detail))
            return Result::Lost;
        bytes = mSerial.read(count);
        return Result::Done;
    }

    void WaitForInput(int ms) override {
        if (mSerial.bytesAvailable() > 0)
            return;
        // A plain poll on the descriptor: waiting here must cost next to nothing, as a silent
        // board is waited on for thousands of pauses.
        pollfd fd{static_cast<int>(mSerial.handle()), POLLIN, 0};
        ::poll(&fd, 1, ms);
    }

    bool Broken(QString& detail) override {
        if (!mSerial.isOpen())
            return false;
        // Qt's own read notifier may have met the failure while the event loop ran.
        if (mSerial.error() == QSerialPort::ResourceError) {
            detail = mSerial.errorString();
            return true;
        }
        pollfd fd{static_cast<int>(mSerial.handle()), 0, 0};
        if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A pulled USB adapter and a pseudo-terminal whose far end closed both hang up.
            detail = QStringLiteral("hang-up");
            return true;
        }
        return false;
    }

private:
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    // Qt's waits inside our own calls read and announce input too; that input belongs to the
    // exchange under way and must not be dropped.
    struct InCall {
        explicit InCall(bool& flag) : mFlag(flag), mWas(flag) { mFlag = true; }
        ~InCall() { mFlag = mWas; }
        bool& mFlag;
        bool mWas;
    };

    void DropUnasked() {
        if (mInCall || !mSerial.isOpen())
            return;
        const qint64 dropped = mSerial.skip(mSerial.bytesAvailable());
        if (dropped > 0 && mUnasked)
            mUnasked(dropped);
    }

    static bool MayOpen(const QString& name) {
        // With the effective ids, as the open itself was made.
        return ::faccessat(AT_FDCWD, QFile::encodeName(name).constData(), R_OK | W_OK,
                           AT_EACCESS) == 0;
    }

    // Whether the last call failed for another reason than a time-out: a read or write that
    // fails means the device went away (a USB adapter pulled, the peer hung up).
    bool Lost(QString& detail) {
        const QSerialPort::SerialPortError error = mSerial.error();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
            mSerial.clearError();
            return false;
        }
        detail = mSerial.errorString();
        mSerial.clearError();
        return true;
    }

    bool IsPseudoTerminal() const {
        QString path = mName;
        if (!path.contains(QLatin1Char('/')))
            path.prepend(QLatin1String("/dev/"));
        struct stat info {};
        if (::stat(path.toLocal8Bit().constData(), &info) != 0 || !S_ISCHR(info.st_mode))
            return false;
        // Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
        const unsigned majorNumber = major(info.st_rdev);
        return majorNumber >= 136 && majorNumber <= 143;
    }

    bool DriverHasInput() const {
        pollfd fd{static_cast<int>(mSerial.handle()), POLLIN, 0};
        // A hang-up or error counts as input: reading it lets the port report what happened.
        return ::poll(&fd, 1, 0) > 0;
    }

    QString mName;
    QSerialPort mSerial;
    bool mInCall = false;
};

} // namespace

QString SerialLine::Cure(Cause cause, const QString& name) {
    switch (cause) {
    case Cause::NotFound:
        return QStringLiteral("Ist das Gerät angeschlossen? Unter \"Einstellung\" den Anschluss "
                              "wählen, an dem es hängt (ein USB-Adapter heißt meist /dev/ttyUSB0 "
                              "oder /dev/ttyACM0, die Schnittstelle eines Raspberry Pi "
                              "/dev/serial0).");
    case Cause::InUse:
        return QStringLiteral("Das andere Programm beenden und erneut verbinden; welches es ist, "
                              "zeigt \"fuser -v %1\".")
            .arg(name);
    case Cause::PermissionDenied:
        return QStringLiteral("Abhilfe: das Benutzerkonto in die Gruppe dialout aufnehmen (sudo "
                              "usermod -aG dialout $USER), dann ab- und wieder anmelden.");
    case Cause::Lost:
        return QStringLiteral("Bitte prüfen, ob Kabel und Gerät noch angeschlossen sind und das "
                              "Gerät eingeschaltet ist.");
    }
    return QString();
}

std::unique_ptr<SerialLine> SerialLine::Create() {
    return std::make_unique<UnixSerialLine>();
}
