/*
 * Opens one ALSA capture device in non-blocking mode and lets the caller fetch samples with a
 * time-out. A null mPcm means no device is open, and opening, reading and closing all go by it. A
 * failed read leaves the handle in place until the next Open or Close. ALSA's error codes become
 * German text for the caller, and the listing of devices works without an open one.
 */
#include "audio/AlsaCapture.h"

#include "audio/AudioFrame.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace audio {
namespace {

const QString kNichtGefunden = QStringLiteral("kein solches Gerät");
const QString kBelegt = QStringLiteral("das Gerät ist belegt (nimmt ein anderes Programm auf?)");
const QString kEntfernt = QStringLiteral("das Gerät wurde entfernt");
const QString kKeineRechte =
    QStringLiteral("keine Berechtigung (gehört der Benutzer zur Gruppe audio?)");
const QString kFormat = QStringLiteral(
    "das Gerät nimmt nicht mit %1 Hz mono auf (plughw: statt hw: vor den Namen setzen)");
const QString kEnde = QStringLiteral("das Gerät liefert keine Daten mehr");
const QString kEinAusgabe = QStringLiteral("Ein-/Ausgabefehler des Geräts");
const QString kFehler = QStringLiteral("ALSA-Fehler %1 (%2)");

// ALSA writes its own complaints to standard error; the program says it once, in German.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietHandler() {
    // The handler holds for the whole process, so it is set once even if several threads get here
    // together.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(Quiet); });
}

} // namespace

QString AlsaCapture::ErrorText(int error) {
    // Takes a code of either sign: 16 and -16 both read as -EBUSY where EBUSY is 16.
    switch (-std::abs(error)) {
    case -ENOENT:
    case -ENXIO:
        return kNichtGefunden;
    case -EBUSY:
        return kBelegt;
    case -ENODEV:
        return kEntfernt;
    case -EACCES:
    case -EPERM:
        return kKeineRechte;
    case -EINVAL:
        return kFormat.arg(kCaptureRate);
    case -EIO:
        return kEinAusgabe;
    default:
        return kFehler.arg(error).arg(QString::fromLocal8Bit(snd_strerror(error)));
    }
}

AlsaCapture::~AlsaCapture() {
    Close();
}

bool AlsaCapture::Open(const QString& device, QString& why) {
    InstallQuietHandler();
    Close();
    // Not blocking: the capture thread waits with a time-out of its own, so that it can end
    // and notice a device that stalls.
    int error = snd_pcm_open(&mPcm, device.toLocal8Bit().constData(), SND_PCM_STREAM_CAPTURE,
                             SND_PCM_NONBLOCK);
    if (error < 0) {
        mPcm = nullptr;
        why = ErrorText(error);
        return false;
    }
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    unsigned int rate = kCaptureRate;
    // 10 ms a period keeps the delay low; a buffer of 500 ms rides out a busy machine.
    unsigned int periodUs = 10000;
    // At 16 kHz a period is 160 samples, half a 20 ms frame, and the buffer holds 8000.
    unsigned int bufferUs = 500000;
    int dir = 0;
    // Each call narrows what the previous ones left possible, and the chain stops at the first
    // failure with its code in error. Format, channel count and rate must match exactly, while
    // buffer and period may settle on the nearest value. The start comes last because a stream
    // that is only prepared collects no samples to wait for.
    if ((error = snd_pcm_hw_params_any(mPcm, params)) < 0 ||
        (error = snd_pcm_hw_params_set_access(mPcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (error = snd_pcm_hw_params_set_format(mPcm, params, SND_PCM_FORMAT_S16)) < 0 ||
        (error = snd_pcm_hw_params_set_channels(mPcm, params, 1)) < 0 ||
        (error = snd_pcm_hw_params_set_rate(mPcm, params, rate, 0)) < 0 ||
        (error = snd_pcm_hw_params_set_buffer_time_near(mPcm, params, &bufferUs, &dir)) < 0 ||
        (error = snd_pcm_hw_params_set_period_time_near(mPcm, params, &periodUs, &dir)) < 0 ||
        (error = snd_pcm_hw_params(mPcm, params)) < 0 || (error = snd_pcm_prepare(mPcm)) < 0 ||
        (error = snd_pcm_start(mPcm)) < 0) {
        why = ErrorText(error);
        Close();
        return false;
    }
    return true;
}

// The gap flag is only ever set here, so the caller clears it before the call.
int AlsaCapture::Read(short* samples, int count, int timeoutMs, bool& gap, QString& why) {
    if (!mPcm) {
        why = kNichtGefunden;
        return -1;
    }
    // The second round is for reading again after a recovery, so a call can wait up to twice
    // timeoutMs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int error = snd_pcm_wait(mPcm, timeoutMs);
        if (error == 0)
            return 0;
        // A failed wait takes the same path as a failed read, so an overrun is recovered whichever
        // call reports it.
        snd_pcm_sframes_t got = error < 0 ? error : snd_pcm_readi(mPcm, samples, count);
        if (got > 0)
            return static_cast<int>(got);
        if (got == -EAGAIN)
            return 0;
        // The file plugin's input at its end: no sound card ever says 0 in blocking terms.
        if (got == 0) {
            why = kEnde;
            return -1;
        }
        // An overrun (-EPIPE) or a suspend: prepared anew, with a gap in the sound.
        if ((got == -EPIPE || got == -ESTRPIPE) &&
            snd_pcm_recover(mPcm, static_cast<int>(got), 1) == 0 && snd_pcm_start(mPcm) >= 0) {
            gap = true;
            continue;
        }
        // When recovery fails, got still holds the first error, and the text names that one.
        why = ErrorText(static_cast<int>(got));
        return -1;
    }
    // Both rounds ended in a recovery: the stream runs again but gave nothing yet, and gap is
    // already set.
    return 0;
}

void AlsaCapture::Close() {
    if (mPcm) {
        snd_pcm_close(mPcm);
        mPcm = nullptr;
    }
}

QList<CaptureDeviceName> AlsaCapture::List() {
    InstallQuietHandler();
    QList<CaptureDeviceName> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return names;
    // A null entry ends the array of hints.
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // No direction: both.
        if (name && (!direction || qstrcmp(direction, "Input") == 0))
            names.append({QString::fromLocal8Bit(name),
                          QString::fromLocal8Bit(description ? description : "")});
        // ALSA allocates each string for the caller; a hint that is absent is null, which free
        // accepts.
        free(name);
        free(description);
        free(direction);
    }
    snd_device_name_free_hint(hints);
    return names;
}

} // namespace audio
