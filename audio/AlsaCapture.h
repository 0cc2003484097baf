#pragma once

#include <QList>
#include <QString>

typedef struct _snd_pcm snd_pcm_t;

namespace audio {

struct CaptureDeviceName {
    QString name;
    QString description;
};

// One ALSA capture device, read with snd_pcm_readi (ALSA's file plugin, which tests use in
// place of a sound card, serves no mmap access): S16 mono at kCaptureRate.
class AlsaCapture {
public:
    AlsaCapture() = default;
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    // False with the reason in German.
    bool Open(const QString& device, QString& why);
    // Waits for the device up to timeoutMs and reads what it has, up to `count` samples: the
    // number read, 0 when none came in time, -1 when the device failed or ended (`why` says
    // which) and must be opened anew. `gap` is set when samples were lost (an overrun).
    int Read(short* samples, int count, int timeoutMs, bool& gap, QString& why);
    void Close();

    // The capture devices ALSA names (its name hints), for --list-audio.
    static QList<CaptureDeviceName> List();
    // An ALSA error code in German.
    static QString ErrorText(int error);

private:
    snd_pcm_t* mPcm = nullptr;
};

} // namespace audio
