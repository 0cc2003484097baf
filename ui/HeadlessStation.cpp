#include "ui/HeadlessStation.h"

#include "platform/LogLine.h"
#include "platform/MessageBox.h"
#include "ui/THauptForm.h"

namespace {
const QString kVerbunden = QStringLiteral("Velmogerät verbunden an %1: %2");
const QString kWiederVerbunden = QStringLiteral("Velmogerät wieder verbunden an %1: %2");
const QString kNichtErreichbar =
    QStringLiteral("Velmogerät an %1 nicht erreichbar; neuer Versuch alle %2 Sekunden.");
const QString kVerloren =
    QStringLiteral("Verbindung zum Velmogerät an %1 verloren; neuer Versuch alle %2 Sekunden.");
const QString kEinstellungenNeu = QStringLiteral("Einstellungen neu gelesen.");
} // namespace

HeadlessStation::HeadlessStation(THauptForm& window, QObject* parent)
    : QObject(parent), mWindow(window) {
    mRetry.setInterval(kRetryMs);
    // Never sooner than promised, not even by the few per cent a coarse timer allows.
    mRetry.setTimerType(Qt::PreciseTimer);
    connect(&mRetry, &QTimer::timeout, this, &HeadlessStation::TryConnect);
}

void HeadlessStation::Start() {
    TryConnect();
}

void HeadlessStation::Reload() {
    mRetry.stop();
    mAbsent = false;
    try {
        mWindow.DisconnectClick();
        mWindow.ReloadSettings();
    } catch (const std::exception& e) {
        LogLine(ErrorBoxText(QString::fromUtf8(e.what())));
    }
    LogLine(kEinstellungenNeu);
    TryConnect();
}

void HeadlessStation::TryConnect() {
    // What the attempt would show is said once, when the board first goes missing, not at
    // every retry.
    QStringList said;
    SetBoxRecorder([&said](BoxKind, const QString& text) { said << text; });
    try {
        mWindow.ConnectClick();
    } catch (const std::exception& e) {
        said << ErrorBoxText(QString::fromUtf8(e.what()));
    }
    SetBoxRecorder([](BoxKind, const QString& text) { LogLine(text); });

    const QString port = mWindow.Port().Port();
    if (mWindow.Connected()) {
        mRetry.stop();
        LogLine((mAbsent ? kWiederVerbunden : kVerbunden).arg(port, mWindow.Identification()));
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

// A unit that stays silent or whose line fails is taken for gone: the port is closed, and
// the station looks for it again as at start.
net::RigError HeadlessStation::Watch(net::RigError error) {
    if ((error == net::kRigTimeout || error == net::kRigIo) && !mAbsent) {
        const QString port = mWindow.Port().Port();
        try {
            mWindow.DisconnectClick();
        } catch (const std::exception&) {
            // A port that fails even to close is closed as far as it can be.
        }
        LogLine(kVerloren.arg(port).arg(kRetryMs / 1000));
        mAbsent = true;
        mRetry.start();
    }
    return error;
}

bool HeadlessStation::Busy() const {
    return mWindow.Busy();
}
bool HeadlessStation::Connected() const {
    return mWindow.Connected();
}
std::optional<qint64> HeadlessStation::ConfirmedFrequency() const {
    return mWindow.ConfirmedFrequency();
}
net::RigError HeadlessStation::ReadFrequency() {
    return Watch(mWindow.ReadFrequency());
}
net::RigError HeadlessStation::SetFrequency(qint64 hz) {
    return Watch(mWindow.SetFrequency(hz));
}
int HeadlessStation::StepHz() const {
    return mWindow.StepHz();
}
bool HeadlessStation::SetStepHz(int hz) {
    return mWindow.SetStepHz(hz);
}
int HeadlessStation::SelectedMemory() const {
    return mWindow.SelectedMemory();
}
net::RigError HeadlessStation::RecallMemory(int channel) {
    return Watch(mWindow.RecallMemory(channel));
}
net::RigError HeadlessStation::StoreMemory() {
    return Watch(mWindow.StoreMemory());
}
QString HeadlessStation::Identification() const {
    return mWindow.Identification();
}
