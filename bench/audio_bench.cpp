// What the receive audio costs: the CPU time per second of audio for encoding a frame in both
// formats (with its level and carrier detect), and for the whole path from an ALSA device
// through the capture thread to the program's thread. Capture and encoding happen once for
// all listeners, so neither grows with their number.

#include "audio/AudioFrame.h"
#include "audio/CarrierDetector.h"
#include "audio/OpusEncoder.h"
#include "audio/PlainEncoder.h"
#include "audio/ReceiveAudio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

// Speech-like: a few tones that wander, with hiss.
std::vector<short> Voice(int seconds) {
    std::vector<short> samples(size_t(seconds) * audio::kCaptureRate);
    unsigned seed = 7;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / audio::kCaptureRate;
        const double f = 300 + 200 * std::sin(2 * M_PI * 3 * t);
        seed = seed * 1103515245u + 12345u;
        samples[i] =
            short(6000 * std::sin(2 * M_PI * f * t) + 3000 * std::sin(2 * M_PI * 2.3 * f * t) +
                  double(int((seed >> 16) % 2001) - 1000));
    }
    return samples;
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

void EncodeFrame(benchmark::State& state) {
    const std::vector<short> voice = Voice(2);
    audio::FrameOpusEncoder opus;
    audio::PlainEncoder plain;
    audio::CarrierDetector detector(-45, 100, audio::kFrameMs);
    size_t at = 0;
    const double cpu = CpuSeconds();
    for (auto _ : state) {
        const short* frame = voice.data() + at;
        at = (at + audio::kFrameSamples) % (voice.size() - audio::kFrameSamples);
        benchmark::DoNotOptimize(
            detector.Update(audio::CarrierDetector::LevelDb(frame, audio::kFrameSamples)));
        benchmark::DoNotOptimize(opus.Encode(frame));
        benchmark::DoNotOptimize(plain.Encode(frame));
    }
    // Frames of 20 ms: 50 a second of audio.
    state.counters["cpu_ms_per_audio_s"] =
        (CpuSeconds() - cpu) / double(state.iterations()) * 50 * 1000;
}
BENCHMARK(EncodeFrame);

// A file PCM reads a raw file of voice, held to real time by the capture; the process's CPU
// time over the audio's length.
void CaptureAndEncode(benchmark::State& state) {
    QTemporaryDir dir;
    const std::vector<short> voice = Voice(4);
    QFile raw(dir.filePath(QStringLiteral("voice.raw")));
    raw.open(QIODevice::WriteOnly);
    raw.write(reinterpret_cast<const char*>(voice.data()), qint64(voice.size() * sizeof(short)));
    raw.close();
    QFile config(dir.filePath(QStringLiteral("asound.conf")));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("pcm.bench { type file slave.pcm { type null } file \"/dev/null\" "
                                "infile \"%1\" format raw }\n")
                     .arg(raw.fileName())
                     .toUtf8());
    config.close();
    qputenv("ALSA_CONFIG_PATH", config.fileName().toLocal8Bit());
    for (auto _ : state) {
        audio::ReceiveAudio receive;
        int frames = 0;
        QObject::connect(&receive, &audio::ReceiveAudio::FrameReady, &receive,
                         [&](const audio::SharedFrame&) { ++frames; });
        AudioSettings settings;
        settings.device = QStringLiteral("bench");
        const double cpu = CpuSeconds();
        receive.Start(settings);
        // The file lasts 4 s; past it the plugin delivers silence, still held to real time.
        QTest::qWait(3000);
        receive.Stop();
        const double audioSeconds = frames * audio::kFrameMs / 1000.0;
        state.counters["audio_s"] = audioSeconds;
        state.counters["cpu_ms_per_audio_s"] = (CpuSeconds() - cpu) * 1000 / audioSeconds;
    }
}
BENCHMARK(CaptureAndEncode)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
