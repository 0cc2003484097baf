// The receive audio through a real ALSA capture device without sound hardware: ALSA's file
// plugin reads a FIFO that the test feeds in real time (its null slave paces nothing).

#include "app/CommandLine.h"
#include "audio/CarrierDetector.h"
#include "audio/ListenerQueue.h"
#include "audio/ReceiveAudio.h"
#include "core/RadioUnit.h"
#include "core/Scan.h"
#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "settings/AudioSettings.h"
#include "sim/Simulator.h"
#include "support/IniFileFixture.h"
#include "support/ProgramRun.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using audio::AudioFrame;
using audio::Format;
using audio::kCaptureRate;
using audio::kFrameSamples;
using audio::SharedFrame;

constexpr double kPi = 3.14159265358979323846;
// A 1 kHz tone at -10 dBFS, and a sound card's hiss at about -75 dBFS between the bursts.
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.316 * 32767;

// Writes 20 ms of sound every 20 ms into a FIFO, on the wall clock, from `tone(sample)`:
// the tone where it says so, hiss elsewhere. Opened for reading and writing, so that the
// capture's open never waits for a writer; writes that do not fit are dropped, so the
// feeder never waits for a reader.
class Feeder {
public:
    Feeder(const QString& path, std::function<bool(qint64)> tone) : mTone(std::move(tone)) {
        mkfifo(path.toLocal8Bit().constData(), 0600);
        mFd = open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(mFd, 0);
        mThread = std::thread([this] { Run(); });
    }
    ~Feeder() { Close(); }
    // The capture then reads the FIFO's end.
    void Close() {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    void Run() {
        std::vector<short> chunk(kFrameSamples);
        unsigned seed = 1;
        auto next = std::chrono::steady_clock::now();
        while (!mStop) {
            for (short& sample : chunk) {
                seed = seed * 1103515245u + 12345u;
                const int hiss = static_cast<int>((seed >> 16) % 21) - 10;
                sample = mTone(mSample) ? static_cast<short>(std::lround(
                                              kToneAmplitude *
                                              std::sin(2 * kPi * kToneHz * mSample / kCaptureRate)))
                                        : static_cast<short>(hiss);
                ++mSample;
            }
            (void)!write(mFd, chunk.data(), chunk.size() * sizeof(short));
            next += std::chrono::milliseconds(audio::kFrameMs);
            std::this_thread::sleep_until(next);
        }
    }

    std::function<bool(qint64)> mTone;
    int mFd = -1;
    qint64 mSample = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Reads what ALSA's file plugin writes of the capture into a FIFO, until closed: then the
// plugin's next write fails, and with it the capture, as a sound card pulled out would.
class Drain {
public:
    explicit Drain(const QString& path) {
        mkfifo(path.toLocal8Bit().constData(), 0600);
        mFd = open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(mFd, 0);
        mThread = std::thread([this] {
            char buffer[4096];
            while (!mStop) {
                pollfd ready{mFd, POLLIN, 0};
                if (poll(&ready, 1, 20) > 0)
                    (void)!read(mFd, buffer, sizeof buffer);
            }
        });
    }
    ~Drain() { Close(); }
    void Close() {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    int mFd = -1;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// A private ALSA configuration with one capture device, "velmotest", whose input is a FIFO.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        fifo = mDir.filePath(QStringLiteral("sound"));
        WriteConfig(QStringLiteral("/dev/null"));
        receive.SetRetryMs(300);
        QObject::connect(&receive, &audio::ReceiveAudio::FrameReady, &receive,
                         [this](const SharedFrame& frame) { frames.push_back(frame); });
        QObject::connect(&receive, &audio::ReceiveAudio::Message, &receive,
                         [this](const QString& text) { messages << text; });
    }
    void TearDown() override {
        receive.Stop();
        qunsetenv("ALSA_CONFIG_PATH");
    }

    // The device reads the FIFO and writes what it read to `output`.
    void WriteConfig(const QString& output) {
        const QString config = mDir.filePath(QStringLiteral("asound.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("pcm.velmotest {\n"
                                  "  type file\n"
                                  "  slave.pcm { type null }\n"
                                  "  file \"%2\"\n"
                                  "  infile \"%1\"\n"
                                  "  format raw\n"
                                  "  hint { show on description \"Velmo Testquelle\" }\n"
                                  "}\n")
                       .arg(fifo, output)
                       .toUtf8());
        file.close();
        qputenv("ALSA_CONFIG_PATH", config.toLocal8Bit());
    }

    void StartCapture() {
        AudioSettings settings;
        settings.device = QStringLiteral("velmotest");
        receive.Start(settings);
    }
    bool WaitForFrames(size_t count, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return frames.size() >= count; }, timeoutMs);
    }
    int MessagesStartingWith(const QString& start) const {
        int count = 0;
        for (const QString& text : messages)
            count += text.startsWith(start) ? 1 : 0;
        return count;
    }

    QTemporaryDir mDir;
    QString fifo;
    audio::ReceiveAudio receive;
    std::vector<SharedFrame> frames;
    QStringList messages;
};

// The tests that start a program (rigctl, the station), which qemu-user cannot run from here.
class AudioProgram : public AudioTest {};

// The frequency of a tone from its rising zero crossings.
double Frequency(const std::vector<float>& samples, int rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) * rate / (last - first);
}

// The page's plain decoder, written apart from the encoder: IMA ADPCM as published.
std::vector<float> DecodeAdpcm(const QByteArray& payload) {
    static const int indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
    static const int stepTable[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    int predicted = static_cast<qint16>((quint8(payload[0]) << 8) | quint8(payload[1]));
    int index = quint8(payload[2]);
    std::vector<float> out;
    for (int n = 0; n < audio::kPlainFrameSamples; ++n) {
        const int code = (quint8(payload[4 + n / 2]) >> ((n % 2) * 4)) & 0xf;
        const int step = stepTable[index];
        int change = step >> 3;
        if (code & 4)
            change += step;
        if (code & 2)
            change += step >> 1;
        if (code & 1)
            change += step >> 2;
        predicted = std::clamp(predicted + ((code & 8) ? -change : change), -32768, 32767);
        index = std::clamp(index + indexTable[code], 0, 88);
        out.push_back(float(predicted));
    }
    return out;
}

quint32 Sequence(const QByteArray& packet) {
    return (quint32(quint8(packet[4])) << 24) | (quint32(quint8(packet[5])) << 16) |
           (quint32(quint8(packet[6])) << 8) | quint32(quint8(packet[7]));
}

// A 1 kHz tone goes in; Opus (decoded with libopus) and the plain format (with the decoder
// above) both give it back at its frequency, in consecutive frames within their bounds.
TEST_F(AudioTest, AToneComesOutOfBothFormatsAtItsFrequency) {
    Feeder feeder(fifo, [](qint64) { return true; });
    StartCapture();
    ASSERT_TRUE(WaitForFrames(60)) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Ton von velmotest: 16000 Hz mono.")});
    EXPECT_TRUE(receive.Capturing());

    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(kCaptureRate, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> opus, plain;
    for (size_t i = 0; i < 60; ++i) {
        const AudioFrame& frame = *frames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(frame.sequence, frames[0]->sequence + i);
        EXPECT_EQ(frame.gap, i == 0);
        const QByteArray& opusPacket = frame.Packet(Format::Opus);
        const QByteArray& plainPacket = frame.Packet(Format::ImaAdpcm);
        ASSERT_GT(opusPacket.size(), audio::kHeaderBytes);
        EXPECT_LE(opusPacket.size(), audio::kHeaderBytes + audio::kOpusMaxBytes);
        ASSERT_EQ(plainPacket.size(), audio::kHeaderBytes + audio::kAdpcmBytes);
        EXPECT_EQ(opusPacket[0], char(Format::Opus));
        EXPECT_EQ(plainPacket[0], char(Format::ImaAdpcm));
        EXPECT_EQ(Sequence(opusPacket), frame.sequence);
        EXPECT_EQ(opusPacket.mid(1, 7), plainPacket.mid(1, 7));
        // The very first frames carry the decoders' start, not yet the tone's level.
        if (i >= 5) {
            EXPECT_NEAR(frame.levelDb, -10.0, 0.5);
            EXPECT_EQ(qint8(opusPacket[2]), -10);
            EXPECT_TRUE(opusPacket[1] & audio::kFlagCarrier);
        }
        float pcm[kFrameSamples];
        const int decoded = opus_decode_float(
            decoder, reinterpret_cast<const unsigned char*>(opusPacket.constData()) + 8,
            int(opusPacket.size()) - 8, pcm, kFrameSamples, 0);
        ASSERT_EQ(decoded, kFrameSamples);
        if (i >= 5) {
            opus.insert(opus.end(), pcm, pcm + decoded);
            const std::vector<float> part = DecodeAdpcm(plainPacket.mid(audio::kHeaderBytes));
            plain.insert(plain.end(), part.begin(), part.end());
        }
    }
    opus_decoder_destroy(decoder);
    EXPECT_NEAR(Frequency(opus, kCaptureRate), kToneHz, kToneHz * 0.02);
    EXPECT_NEAR(Frequency(plain, audio::kPlainRate), kToneHz, kToneHz * 0.02);
    // The plain decoder's output holds the tone's level, not only its crossings.
    double sum = 0;
    for (float sample : plain)
        sum += double(sample) * sample;
    EXPECT_NEAR(std::sqrt(sum / plain.size()), kToneAmplitude / std::sqrt(2.0),
                kToneAmplitude * 0.1);
}

// Bursts with hiss between them: the detect comes on in the burst's first frame and goes off
// once the hold (100 ms, five frames) has passed after it, counted in frames of the capture,
// so the machine's load does not matter.
TEST_F(AudioTest, BurstsSwitchTheCarrierDetectOnAndOff) {
    // From the fifth frame on, bursts of 30 frames every 60.
    auto burst = [](qint64 frame) { return frame >= 5 && (frame - 5) % 60 < 30; };
    Feeder feeder(fifo, [&](qint64 sample) { return burst(sample / kFrameSamples); });
    QSignalSpy changes(&receive, &audio::ReceiveAudio::CarrierChanged);
    StartCapture();
    ASSERT_TRUE(WaitForFrames(150));
    const quint32 first = frames[0]->sequence;
    for (size_t i = 0; i < 150; ++i) {
        const qint64 frame = qint64(frames[i]->sequence - first);
        bool expected = false;
        for (qint64 back = 0; back < 5 && frame - back >= 0; ++back)
            expected = expected || burst(frame - back);
        EXPECT_EQ(frames[i]->carrier, expected) << "frame " << frame;
    }
    ASSERT_GE(changes.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(changes[i][0].toBool(), i % 2 == 0);
}

// Hamlib's own client and gpredict's one-byte form read the detect through a real rigctld
// socket: 1 while a signal is heard, 0 in the silence after it.
TEST_F(AudioProgram, GetDcdAnswersTheCarrierThroughRigctld) {
    std::atomic<bool> tone{false};
    Feeder feeder(fifo, [&](qint64) { return tone.load(); });
    RadioUnit unit;
    unit.SetCarrierSense(&receive);
    net::RigctlProtocol protocol(unit);
    net::RigctlServer server([&](QByteArrayView line) { return protocol.Answer(line); });
    QString error;
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, error));
    StartCapture();
    ASSERT_TRUE(WaitForFrames(10));
    EXPECT_EQ(AskRaw(server.ServerPort(), "\\get_dcd"), "0\n");

    tone = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return receive.ChannelBusy() == true; }, 5000));
    const RigctlResult busy = RunRigctl(server.ServerPort(), {QStringLiteral("get_dcd")});
    EXPECT_EQ(busy.exitCode, 0) << busy.err.toStdString();
    EXPECT_EQ(busy.out.trimmed(), QStringLiteral("1"));
    EXPECT_EQ(AskRaw(server.ServerPort(), "\x8b"), "1\n");
    EXPECT_EQ(AskRaw(server.ServerPort(), "+\\get_dcd", 3), "get_dcd:\nDCD: 1\nRPRT 0\n");

    tone = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return receive.ChannelBusy() == false; }, 5000));
    const RigctlResult quiet = RunRigctl(server.ServerPort(), {QStringLiteral("get_dcd")});
    EXPECT_EQ(quiet.out.trimmed(), QStringLiteral("0"));

    // Without audio, as ever: the unit has no carrier detect.
    receive.Stop();
    EXPECT_EQ(AskRaw(server.ServerPort(), "\\get_dcd"), "RPRT -11\n");
    unit.SetCarrierSense(nullptr);
}

// A memory scan with the audio test source's carrier detect: a burst that begins as the third
// channel is tuned holds the scan there, and once the burst has ended the scan goes on after
// the pause (1 s here, plus the detect's hold).
TEST_F(AudioTest, ABurstOnTheThirdChannelHoldsTheScanUntilThePauseAfterIt) {
    std::atomic<bool> tone{false};
    Feeder feeder(fifo, [&](qint64) { return tone.load(); });
    sim::Simulator sim;
    QTemporaryDir program;
    SetProgramFolderForTests(program.path());
    auto write = [&](const char* name, const QString& text) {
        QFile file(program.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    write("comsetup.ini",
          QStringLiteral("[ComPort]\nPort=%1\n").arg(QString::fromStdString(sim.DevicePath())));
    write("setvelmo.cfg",
          QStringLiteral("[Allgemein]\nScanPause=1\n[Suchlauf]\nVerweilzeit=300\n"));
    RadioUnit unit;
    unit.SetPollsPerCharacter(150);
    unit.Create();
    unit.SetCarrierSense(&receive);
    StartCapture();
    ASSERT_TRUE(WaitForFrames(10));
    unit.Connect();
    ASSERT_TRUE(unit.Connected());
    sim.ClearReceived();
    sim.SetReplyHook([&](const std::string& command) -> std::optional<std::string> {
        if (command == "F144.5000")
            tone = true;
        return std::nullopt;
    });

    Scan& scan = unit.Scanner();
    ASSERT_EQ(scan.StartMemory(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.ScanPhase() == Scan::Phase::Holding; }, 10000));
    EXPECT_EQ(scan.Channel(), 3);
    EXPECT_EQ(sim.ReceivedLines(),
              (std::vector<std::string>{"F144.0125", "F144.0200", "F144.5000"}));
    // Held while the burst goes on.
    QTest::qWait(1500);
    EXPECT_EQ(sim.ReceivedLines().size(), 3u);
    tone = false;
    QElapsedTimer ended;
    ended.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.ReceivedLines().size() >= 4; }, 5000));
    EXPECT_GE(ended.elapsed(), 1000);
    EXPECT_EQ(sim.ReceivedLines()[3], "F144.8000");
    EXPECT_EQ(scan.ScanPhase(), Scan::Phase::Searching);
    scan.Stop();
    sim.SetReplyHook({});
    unit.SetCarrierSense(nullptr);
    SetProgramFolderForTests(QString());
}

// A device missing at the start, then there, then failing while it captures: each change
// said once, tried again meanwhile, and the program's thread free all along.
TEST_F(AudioTest, AMissingThenAppearingThenFailingDeviceIsSaidOnceAndTriedAgain) {
    // Writing what it read into a FIFO that the test drains, and then stops draining.
    ::signal(SIGPIPE, SIG_IGN);
    const QString output = mDir.filePath(QStringLiteral("written"));
    WriteConfig(output);
    StartCapture();
    const QString missing = QStringLiteral("Tonquelle velmotest nicht verfügbar: kein solches "
                                           "Gerät; neuer Versuch alle 1 Sekunden.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages.first(), missing);
    // Several attempts at 300 ms; the program's thread meanwhile runs its timers.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
    ticker.start(50);
    QTest::qWait(1200);
    EXPECT_GE(ticks, 15);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(receive.ChannelBusy(), false);
    EXPECT_FALSE(receive.Capturing());

    const QString back = QStringLiteral("Ton von velmotest wieder da.");
    {
        Drain drain(output);
        Feeder feeder(fifo, [](qint64) { return true; });
        ASSERT_TRUE(WaitForFrames(20, 5000)) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(messages.last(), back);
        EXPECT_EQ(receive.ChannelBusy(), true);
        // Gone: the capture fails at its next write, and the device is missing at every retry.
        drain.Close();
        feeder.Close();
        QFile::remove(output);
        QFile::remove(fifo);
    }
    const QString failed = QStringLiteral("Tonquelle velmotest ausgefallen: Ein-/Ausgabefehler "
                                          "des Geräts; neuer Versuch alle 1 Sekunden.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.contains(failed); }, 5000))
        << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return receive.ChannelBusy() == false; }, 1000));
    QTest::qWait(1000);
    EXPECT_EQ(messages.size(), 3) << messages.join(QLatin1Char('\n')).toStdString();

    const size_t before = frames.size();
    Drain drain(output);
    Feeder again(fifo, [](qint64) { return false; });
    ASSERT_TRUE(WaitForFrames(before + 10, 5000));
    EXPECT_EQ(messages.size(), 4);
    EXPECT_EQ(messages.last(), back);
    // The count goes on over the gap, which the first frame after it says; when the program's
    // thread was too slow to take that frame, a jump in the count says it.
    EXPECT_GT(frames[before]->sequence, frames[before - 1]->sequence);
    EXPECT_TRUE(frames[before]->gap || frames[before]->sequence > frames[before - 1]->sequence + 1);
    receive.Stop();
}

// A listener that reads nothing keeps 250 ms at most: the newest, in order.
TEST(ListenerQueueTest, NeverHoldsMoreThan250Ms) {
    audio::ListenerQueue queue;
    for (quint32 i = 0; i < 100; ++i) {
        auto frame = std::make_shared<AudioFrame>();
        frame->sequence = i;
        queue.Push(frame);
        EXPECT_LE(queue.QueuedMs(), 250);
    }
    EXPECT_EQ(queue.Size(), 250 / audio::kFrameMs);
    EXPECT_EQ(queue.Dropped(), 100 - queue.Size());
    quint32 expected = 100 - queue.Size();
    while (SharedFrame frame = queue.Pop())
        EXPECT_EQ(frame->sequence, expected++);
    EXPECT_EQ(expected, 100u);
}

// The threshold's near misses, the hysteresis and the hold, frame by frame.
TEST(CarrierDetectorTest, SwitchesAtTheThresholdAndHoldsThroughDips) {
    struct Case {
        const char* what;
        std::vector<double> levels;
        std::vector<bool> on;
    };
    const Case cases[] = {
        {"just below the threshold", {-45.1, -45.1}, {false, false}},
        {"at the threshold", {-45.0}, {true}},
        {"within the hysteresis it stays on",
         {-40, -47.9, -47.9, -47.9, -47.9, -47.9, -47.9},
         {true, true, true, true, true, true, true}},
        {"off after five quiet frames",
         {-40, -48.1, -48.1, -48.1, -48.1, -48.1},
         {true, true, true, true, true, false}},
        {"a loud frame starts the hold anew",
         {-40, -60, -60, -60, -60, -40, -60, -60, -60, -60},
         {true, true, true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        audio::CarrierDetector detector(-45.0, 100, audio::kFrameMs);
        for (size_t i = 0; i < c.levels.size(); ++i)
            EXPECT_EQ(detector.Update(c.levels[i]), c.on[i]) << "frame " << i;
    }
    const std::vector<short> silence(kFrameSamples, 0);
    EXPECT_EQ(audio::CarrierDetector::LevelDb(silence.data(), kFrameSamples), -100.0);
    std::vector<short> fullScale(kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i)
        fullScale[i] = short(std::lround(32767 * std::sin(2 * kPi * i / 16.0)));
    EXPECT_NEAR(audio::CarrierDetector::LevelDb(fullScale.data(), kFrameSamples), 0.0, 0.01);
}

// Section "Ton" as the user may write it; a bad value falls back to the default with a line
// that says so.
TEST_F(IniFileTest, TonReadsIntoTheAudioSettings) {
    struct Case {
        const char* what;
        const char* file;
        QString device;
        double threshold;
        int hold;
        int problems;
    };
    const Case cases[] = {
        {"no section", "[Netzwerk]\nPort=4532\n", {}, -45.0, 100, 0},
        {"every key", "[Ton]\nGeraet= plughw:CARD=Device \nSchwelle=-50\nHaltezeit=300\n",
         QStringLiteral("plughw:CARD=Device"), -50.0, 300, 0},
        {"a decimal comma and the bounds", "[ton]\ngeraet=default\nschwelle=-37,5\nhaltezeit=0\n",
         QStringLiteral("default"), -37.5, 0, 0},
        {"the edges", "[Ton]\nSchwelle=-100\nHaltezeit=10000\n", {}, -100.0, 10000, 0},
        {"one over", "[Ton]\nSchwelle=0.1\nHaltezeit=10001\n", {}, -45.0, 100, 2},
        {"no numbers", "[Ton]\nSchwelle=laut\nHaltezeit=1s\n", {}, -45.0, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path());
        writeBytes(path(), c.file);
        const AudioSettings settings = AudioSettings::Read(IniFile(path()));
        EXPECT_EQ(settings.device, c.device);
        EXPECT_DOUBLE_EQ(settings.thresholdDb, c.threshold);
        EXPECT_EQ(settings.holdMs, c.hold);
        EXPECT_EQ(settings.problems.size(), c.problems)
            << settings.problems.join(';').toStdString();
    }
}

TEST(AudioCommandLineTest, AudioWinsOverTheFileAndMayTurnItOff) {
    const QString self = QStringLiteral("velmo-station");
    CommandLine parsed;
    QString error;
    ASSERT_TRUE(ParseCommandLine({self, "--audio", "plughw:CARD=Device"}, parsed, error));
    EXPECT_TRUE(parsed.audioGiven);
    EXPECT_EQ(parsed.audioDevice, QStringLiteral("plughw:CARD=Device"));
    ASSERT_TRUE(ParseCommandLine({self, "--audio="}, parsed, error));
    EXPECT_TRUE(parsed.audioGiven);
    EXPECT_TRUE(parsed.audioDevice.isEmpty());
    ASSERT_TRUE(ParseCommandLine({self, "--list-audio"}, parsed, error));
    EXPECT_TRUE(parsed.listAudio);
    EXPECT_FALSE(ParseCommandLine({self, "--audio"}, parsed, error));
    EXPECT_EQ(error, QStringLiteral("--audio needs DEVICE"));
    EXPECT_FALSE(ParseCommandLine({self, "--audiox"}, parsed, error));
}

// The station lists the private configuration's device with its description.
TEST_F(AudioProgram, ListAudioNamesTheCaptureDevices) {
    QProcess station;
    station.start(QStringLiteral(VELMO_STATION_PATH), {QStringLiteral("--list-audio")});
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitCode(), 0);
    const QString out = QString::fromUtf8(station.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("\nvelmotest\n    Velmo Testquelle\n")))
        << out.toStdString();
}

} // namespace

namespace {

// The station as a user runs it: section [Ton] names a device that is not there yet; it says
// so once, with the bad threshold, keeps serving rigctld, finds the device at a retry 5 s
// later, and answers get_dcd from it. --audio= turns it off again.
TEST_F(AudioProgram, TheStationCapturesFromTheSettingsAndGetDcdFollows) {
    const quint16 port = FreeLoopbackPort();
    {
        ProgramRun station(QStringLiteral(VELMO_STATION_PATH));
        station.WriteSettings(QStringLiteral("/dev/velmo-no-such-port"), false,
                              QStringLiteral("[Ton]\nGeraet=velmotest\nSchwelle=laut\n"));
        station.Start({QStringLiteral("--listen"), QString::number(port)});
        ASSERT_TRUE(station.WaitUntilServing(port)) << station.StandardError().toStdString();
        const QString missing = QStringLiteral(
            "Tonquelle velmotest nicht verfügbar: kein solches Gerät; neuer Versuch alle 5 "
            "Sekunden.");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return station.StandardError().contains(missing); }, 5000))
            << station.StandardError().toStdString();
        EXPECT_TRUE(station.StandardError().contains(
            QStringLiteral("Schwelle=laut in Abschnitt [Ton] ist keine Zahl von -100 bis 0 "
                           "(dBFS); es gilt -45.")));
        EXPECT_EQ(AskRaw(port, "\\get_dcd"), "0\n");

        std::atomic<bool> tone{true};
        Feeder feeder(fifo, [&](qint64) { return tone.load(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return AskRaw(port, "\\get_dcd") == "1\n"; }, 10000))
            << station.StandardError().toStdString();
        tone = false;
        EXPECT_TRUE(QTest::qWaitFor([&] { return AskRaw(port, "\\get_dcd") == "0\n"; }, 5000));
        const QString log = station.StandardError();
        EXPECT_EQ(log.count(missing), 1) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Ton von velmotest wieder da.")), 1)
            << log.toStdString();
        EXPECT_EQ(station.Terminate(), 0);
    }
    ProgramRun station(QStringLiteral(VELMO_STATION_PATH));
    station.WriteSettings(QStringLiteral("/dev/velmo-no-such-port"), false,
                          QStringLiteral("[Ton]\nGeraet=velmotest\n"));
    station.Start({QStringLiteral("--listen"), QString::number(port), QStringLiteral("--audio=")});
    ASSERT_TRUE(station.WaitUntilServing(port)) << station.StandardError().toStdString();
    EXPECT_EQ(AskRaw(port, "\\get_dcd"), "RPRT -11\n");
    EXPECT_FALSE(station.StandardError().contains(QStringLiteral("Ton")))
        << station.StandardError().toStdString();
    EXPECT_EQ(station.Terminate(), 0);
}

} // namespace
