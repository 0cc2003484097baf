#pragma once

#include "audio/AudioFrame.h"
#include "core/CarrierSense.h"
#include "settings/AudioSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace audio {

struct CaptureShared;

// The radio's receive audio, captured once for all listeners: its own thread reads the sound
// card, measures the level, derives the carrier detect and encodes every frame in each
// format, so the serial exchange and the network, on the program's thread, never wait for
// it, nor it for them. A missing, busy or failing device is said once in German (Message) and
// tried again every kRetryMs; the control goes on without audio meanwhile. Frames come to
// the program's thread in FrameReady, at most ListenerQueue's worth kept while that thread is
// busy (an exchange with the board blocks it).
class ReceiveAudio : public QObject, public CarrierSense {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 5000;

    explicit ReceiveAudio(QObject* parent = nullptr);
    ~ReceiveAudio() override;

    // Captures from the settings' device; an empty one is off and starts nothing.
    void Start(const AudioSettings& settings);
    void Stop();
    // Configured and started, whether or not the device is there now.
    bool On() const { return mOn; }
    // The device is open and delivers.
    bool Capturing() const;
    // The last frame's level in dBFS.
    double LevelDb() const;

    // CarrierSense: false while the device is missing; nothing when off.
    std::optional<bool> ChannelBusy() const override;

    // Tests shorten the wait between attempts.
    void SetRetryMs(int ms) { mRetryMs = ms; }

    // The capture devices with their descriptions, as --list-audio prints them; on a system
    // without audio, the one line that says so.
    static QString DeviceListText();
    // Said instead of capturing where the program has no audio yet (Windows); empty where it
    // has.
    static QString NotAvailableText();

signals:
    void FrameReady(const audio::SharedFrame& frame);
    void CarrierChanged(bool busy);
    // One line about the device: found, missing, failed, back.
    void Message(const QString& text);

private:
    // On the program's thread: what the capture thread left for it.
    Q_INVOKABLE void Deliver();

    bool mOn = false;
    int mRetryMs = kRetryMs;
    bool mCarrierShown = false;
    std::shared_ptr<CaptureShared> mShared;
};

} // namespace audio
