#include "app/AudioControl.h"

#include "app/CommandLine.h"
#include "audio/ReceiveAudio.h"
#include "core/RadioUnit.h"
#include "platform/LogLine.h"

void StartAudio(audio::ReceiveAudio& audio, const CommandLine& options, RadioUnit& unit) {
    AudioSettings settings = unit.Audio();
    if (options.audioGiven)
        settings.device = options.audioDevice.trimmed();
    QObject::connect(&audio, &audio::ReceiveAudio::Message, &audio,
                     [](const QString& text) { LogLine(text); });
    if (settings.device.isEmpty())
        return;
    if (audio::ReceiveAudio::NotAvailableText().isEmpty()) {
        for (const QString& problem : settings.problems)
            LogLine(problem);
    }
    unit.SetCarrierSense(&audio);
    audio.Start(settings);
}
