/*
 * Starts the capture of the receive audio and passes what it reports to the log and the page.
 * StartAudio settles the device, connects the log before Start so that lines sent while starting
 * are logged too, and links the page last. LinkPage condenses the audio's answers into one
 * AudioStatus for the page and forwards the frames themselves unchanged.
 */
#include "app/AudioControl.h"

#include "app/CommandLine.h"
#include "app/PageFace.h"
#include "audio/ReceiveAudio.h"
#include "core/RadioUnit.h"
#include "platform/LogLine.h"

#include <memory>

namespace {

// The page's "ton" follows the audio's lines, its frames and its carrier detect.
void LinkPage(audio::ReceiveAudio& audio, PageFace& page) {
    // Shared, because the connected lambdas still use both after LinkPage has returned.
    auto status = std::make_shared<audio::AudioStatus>();
    auto lastLine = std::make_shared<QString>();
    const auto update = [&audio, &page, status, lastLine] {
        audio::AudioStatus now;
        now.on = audio.On();
        now.active = now.on && audio.Capturing();
        // The last line counts as the reason for silence, so it is shown only while the audio is
        // on but not capturing.
        now.message = now.on && !now.active ? *lastLine : QString();
        now.busy = audio.ChannelBusy().value_or(false);
        if (now == *status)
            return;
        *status = now;
        page.SetAudio(now);
    };
    QObject::connect(&audio, &audio::ReceiveAudio::Message, &audio,
                     [update, lastLine](const QString& text) {
                         *lastLine = text;
                         // After the store, since update reads lastLine.
                         update();
                     });
    QObject::connect(&audio, &audio::ReceiveAudio::CarrierChanged, &audio, update);
    QObject::connect(&audio, &audio::ReceiveAudio::FrameReady, &audio,
                     [&page, status, update](const audio::SharedFrame& frame) {
                         // A device back before its line was taken: the frames say so.
                         if (!status->active)
                             update();
                         page.AudioFrame(frame);
                     });
    update();
}

} // namespace

void StartAudio(audio::ReceiveAudio& audio, const CommandLine& options, RadioUnit& unit,
                PageFace* page) {
    AudioSettings settings = unit.Audio();
    // Replaces only the device; threshold and hold still come from the settings.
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
    if (page)
        LinkPage(audio, *page);
}
