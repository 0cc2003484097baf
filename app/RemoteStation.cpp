#include "app/RemoteStation.h"

#include "core/RadioUnit.h"
#include "platform/ErrorText.h"
#include "platform/LogLine.h"
#include "platform/StopRequests.h"
#include "platform/TComPort.h"

#include <QStringList>

namespace {
const QString kVerbunden = QStringLiteral("Velmogerät verbunden an %1: %2");
const QString kWiederVerbunden = QStringLiteral("Velmogerät wieder verbunden an %1: %2");
const QString kNichtErreichbar =
    QStringLiteral("Velmogerät an %1 nicht erreichbar; neuer Versuch alle %2 Sekunden.");
const QString kVerloren =
    QStringLiteral("Verbindung zum Velmogerät an %1 verloren; neuer Versuch alle %2 Sekunden.");
const QString kEinstellungenNeu = QStringLiteral("Einstellungen neu gelesen.");
const QString kGetrennt = QStringLiteral("Velmogerät an %1 getrennt; es bleibt getrennt bis zum "
                                         "nächsten Verbinden.");
} // namespace

RemoteStation::RemoteStation(RadioUnit& unit, QObject* parent) : QObject(parent), mUnit(unit) {
    mUnit.SetReporter(this);
    mRetry.setInterval(kRetryMs);
    // Never sooner than promised, not even by the few per cent a coarse timer allows.
    mRetry.setTimerType(Qt::PreciseTimer);
    connect(&mRetry, &QTimer::timeout, this, &RemoteStation::TryConnect);
}

RemoteStation::~RemoteStation() {
    mUnit.SetReporter(nullptr);
}

void RemoteStation::Report(const QString& text) {
    if (mAttemptSays)
        *mAttemptSays << text;
    else
        LogLine(text);
}

void RemoteStation::Start() {
    TryConnect();
}

namespace {
// Everything of the port's settings that opening it uses.
QString PortSettings(const TComPort& port) {
    const TComFlowControl& flow = port.FlowControl();
    return QStringList{port.Port(),
                       BaudRateToStr(port.BaudRate()),
                       QString::number(port.CustomBaudRate()),
                       DataBitsToStr(port.DataBits()),
                       ParityToStr(port.Parity()),
                       StopBitsToStr(port.StopBits()),
                       QString::number(static_cast<int>(flow.ControlRTS)),
                       QString::number(static_cast<int>(flow.ControlDTR)),
                       QString::number(flow.OutCTSFlow),
                       QString::number(flow.OutDSRFlow),
                       QString::number(flow.XonXoffIn),
                       QString::number(flow.XonXoffOut)}
        .join(QLatin1Char('|'));
}
} // namespace

void RemoteStation::Reload() {
    // A board that is connected on the settings it had is left alone: reconnecting costs
    // three exchanges, and a storm of reloads would keep the station from answering.
    const bool connected = mUnit.Connected();
    const QString before = PortSettings(mUnit.Port());
    try {
        mUnit.LadeEinstellungen();
    } catch (const std::exception& e) {
        LogLine(ErrorBoxText(QString::fromUtf8(e.what())));
    }
    LogLine(kEinstellungenNeu);
    if (connected && PortSettings(mUnit.Port()) == before)
        return;
    mRetry.stop();
    mAbsent = false;
    try {
        mUnit.Disconnect();
    } catch (const std::exception& e) {
        LogLine(ErrorBoxText(QString::fromUtf8(e.what())));
    }
    TryConnect();
}

void RemoteStation::Stop() {
    mRetry.stop();
    mUnit.Close();
}

void RemoteStation::TryConnect() {
    // What the attempt would show is said once, when the board first goes missing, not at
    // every retry.
    QStringList said;
    mAttemptSays = &said;
    try {
        mUnit.Connect();
    } catch (const std::exception& e) {
        said << ErrorBoxText(QString::fromUtf8(e.what()));
    }
    mAttemptSays = nullptr;
    // Broken off because the program is ending: nothing to say, nothing to try again.
    if (StopRequests::Requested())
        return;

    const QString port = mUnit.Port().Port();
    if (mUnit.Connected()) {
        mRetry.stop();
        LogLine((mAbsent ? kWiederVerbunden : kVerbunden).arg(port, mUnit.Identification()));
        mAbsent = false;
        return;
    }
    if (!mAbsent) {
        for (const QString& text : said)
            LogLine(text);
        LogLine(kNichtErreichbar.arg(port).arg(kRetryMs / 1000));
        mAbsent = true;
    }
    mRetry.start();
}

void RemoteStation::LineLost(const QString& text) {
    Lost(text);
}

// A unit that stays silent or whose line fails is taken for gone: the port is closed, and
// the station looks for it again as at start.
net::RigError RemoteStation::Watch(net::RigError error) {
    if ((error == net::kRigTimeout || error == net::kRigIo) && !StopRequests::Requested())
        Lost(error == net::kRigIo ? mUnit.ClientMessage() : QString());
    return error;
}

void RemoteStation::Lost(const QString& cause) {
    if (mAbsent)
        return;
    const QString port = mUnit.Port().Port();
    try {
        mUnit.Disconnect();
    } catch (const std::exception&) {
        // A port that fails even to close is closed as far as it can be.
    }
    if (!cause.isEmpty())
        LogLine(ErrorBoxText(cause));
    LogLine(kVerloren.arg(port).arg(kRetryMs / 1000));
    mAbsent = true;
    mRetry.start();
}

bool RemoteStation::Busy() const {
    return mUnit.Busy();
}
bool RemoteStation::Connected() const {
    return mUnit.Connected();
}
std::optional<qint64> RemoteStation::ConfirmedFrequency() const {
    return mUnit.ConfirmedFrequency();
}
net::RigError RemoteStation::ReadFrequency() {
    return Watch(mUnit.ReadFrequency());
}
net::RigError RemoteStation::SetFrequency(qint64 hz) {
    return Watch(mUnit.SetFrequency(hz));
}
qint64 RemoteStation::NearestChannelHz(qint64 hz) const {
    return mUnit.NearestChannelHz(hz);
}
int RemoteStation::StepHz() const {
    return mUnit.StepHz();
}
bool RemoteStation::SetStepHz(int hz) {
    return mUnit.SetStepHz(hz);
}
int RemoteStation::SelectedMemory() const {
    return mUnit.SelectedMemory();
}
net::RigError RemoteStation::RecallMemory(int channel) {
    return Watch(mUnit.RecallMemory(channel));
}
net::RigError RemoteStation::StoreMemory() {
    return Watch(mUnit.StoreMemory());
}
QString RemoteStation::Identification() const {
    return mUnit.Identification();
}
// Quietly, as any command of a client: what the attempt would say reaches the client from
// the unit, and the log once, as at start.
net::RigError RemoteStation::ConnectUnit() {
    mRetry.stop();
    const net::RigError error = mUnit.ConnectUnit();
    const QString port = mUnit.Port().Port();
    if (mUnit.Connected()) {
        LogLine((mAbsent ? kWiederVerbunden : kVerbunden).arg(port, mUnit.Identification()));
        mAbsent = false;
        return net::kRigOk;
    }
    if (!mAbsent) {
        if (!mUnit.ClientMessage().isEmpty())
            LogLine(mUnit.ClientMessage());
        LogLine(kNichtErreichbar.arg(port).arg(kRetryMs / 1000));
        mAbsent = true;
    }
    mRetry.start();
    return error;
}

net::RigError RemoteStation::DisconnectUnit() {
    mRetry.stop();
    mAbsent = false;
    const net::RigError error = mUnit.DisconnectUnit();
    LogLine(kGetrennt.arg(mUnit.Port().Port()));
    return error;
}

net::RigError RemoteStation::DeviceInformation(QString& text) {
    return Watch(mUnit.DeviceInformation(text));
}

std::optional<bool> RemoteStation::CarrierDetect() const {
    return mUnit.CarrierDetect();
}

net::RigError RemoteStation::ScanCommand(net::ScanRequest request) {
    return mUnit.ScanCommand(request);
}
