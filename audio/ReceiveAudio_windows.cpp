#include "audio/ReceiveAudio.h"

// Audio is not yet captured on Windows: the section is read but left unused, as said once.
namespace audio {

namespace {
const QString kNichtUnterWindows = QStringLiteral(
    "Ton ist unter Windows noch nicht verfügbar; Abschnitt [Ton] von setvelmo.cfg und "
    "--audio bleiben unbeachtet.");
} // namespace

struct CaptureShared {};

ReceiveAudio::ReceiveAudio(QObject* parent) : QObject(parent) {}
ReceiveAudio::~ReceiveAudio() = default;

void ReceiveAudio::Start(const AudioSettings& settings) {
    if (!settings.device.isEmpty())
        emit Message(kNichtUnterWindows);
}

void ReceiveAudio::Stop() {}

bool ReceiveAudio::Capturing() const {
    return false;
}

double ReceiveAudio::LevelDb() const {
    return -100.0;
}

std::optional<bool> ReceiveAudio::ChannelBusy() const {
    return std::nullopt;
}

QString ReceiveAudio::DeviceListText() {
    return kNichtUnterWindows + QLatin1Char('\n');
}

QString ReceiveAudio::NotAvailableText() {
    return kNichtUnterWindows;
}

void ReceiveAudio::Deliver() {}

} // namespace audio
