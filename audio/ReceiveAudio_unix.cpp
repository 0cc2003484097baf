/*
 * Reads the sound device on a thread of its own and hands finished frames and messages to the Qt
 * thread. Run opens the device, collects samples into whole frames, encodes them and queues them
 * in CaptureShared; a queued call then makes Deliver empty the queues and emit the signals. The
 * mutex guards the queues, the sink and the end of the thread, while the status getters read
 * atomics without it. Each Start makes a new CaptureShared, and Stop cuts the link to the object
 * before it waits for the thread.
 */
#include "audio/ReceiveAudio.h"

#include "audio/AlsaCapture.h"
#include "audio/CarrierDetector.h"
#include "audio/ListenerQueue.h"
#include "audio/OpusEncoder.h"
#include "audio/PlainEncoder.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <vector>

namespace audio {

namespace {
const QString kAn = QStringLiteral("Ton von %1: %2 Hz mono.");
const QString kWieder = QStringLiteral("Ton von %1 wieder da.");
const QString kNichtVerfuegbar =
    QStringLiteral("Tonquelle %1 nicht verfügbar: %2; neuer Versuch alle %3 Sekunden.");
const QString kAusgefallen =
    QStringLiteral("Tonquelle %1 ausgefallen: %2; neuer Versuch alle %3 Sekunden.");
const QString kStumm = QStringLiteral("das Gerät liefert seit %1 Sekunden nichts");
const QString kListe =
    QStringLiteral("Tonquellen, für --audio oder Geraet= in Abschnitt [Ton] von setvelmo.cfg:\n");
const QString kKeineListe = QStringLiteral("Keine Tonquelle gefunden.\n");

// A device that delivers nothing for this long has stalled and is opened anew.
constexpr int kStallMs = 2000;
// The wait given to each read, so that the loop gets back to its stop and stall checks while no
// data comes.
constexpr int kWaitMs = 200;
// A device that delivers faster than real time (ALSA's file plugin over its null slave
// paces nothing) is held to the program's clock once it is this far ahead, so it cannot
// spin; a sound card never is.
constexpr double kAheadSeconds = 0.5;

using Clock = std::chrono::steady_clock;

qint64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

QByteArray Header(Format format, const AudioFrame& frame) {
    QByteArray header(kHeaderBytes, '\0');
    header[0] = char(format);
    header[1] = char((frame.carrier ? kFlagCarrier : 0) | (frame.gap ? kFlagGap : 0));
    header[2] = char(static_cast<qint8>(std::lround(frame.levelDb)));
    for (int i = 0; i < 4; ++i)
        header[4 + i] = char((frame.sequence >> (24 - 8 * i)) & 0xff);
    return header;
}

} // namespace

// What the capture thread and the program's thread share. The thread holds it too, so it
// may outlive the ReceiveAudio object when a device keeps it blocked at the end.
struct CaptureShared {
    QString device;
    double thresholdDb = AudioSettings::kThresholdDefault;
    int holdMs = AudioSettings::kHoldDefaultMs;
    int retryMs = ReceiveAudio::kRetryMs;

    // Atomic because the getters and the capture loop use these without taking the mutex.
    std::atomic<bool> stop{false};
    std::atomic<bool> capturing{false};
    std::atomic<bool> carrier{false};
    std::atomic<double> levelDb{CarrierDetector::kFloorDb};

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    ReceiveAudio* sink = nullptr;
    // True from the posting of a Deliver until it has taken the queues, so a busy receiving thread
    // finds one call waiting, not one for each frame.
    bool deliverPosted = false;
    std::deque<SharedFrame> frames;
    QStringList messages;
    bool finished = false;
    std::thread thread;

    // Under mutex: asks the program's thread to take what is waiting, once.
    void PostLocked() {
        // The call is posted with the mutex held, so Stop cannot clear the sink, and the object
        // cannot go away, between the test and the post.
        if (sink && !deliverPosted) {
            deliverPosted = true;
            QMetaObject::invokeMethod(sink, "Deliver", Qt::QueuedConnection);
        }
    }
    void Say(const QString& text) {
        std::lock_guard lock(mutex);
        messages << text;
        PostLocked();
    }
    void Push(SharedFrame frame) {
        std::lock_guard lock(mutex);
        while (static_cast<int>(frames.size()) >= ListenerQueue::kMaxFrames)
            frames.pop_front();
        frames.push_back(std::move(frame));
        PostLocked();
    }
    void Post() {
        std::lock_guard lock(mutex);
        PostLocked();
    }
    // Sleeps up to ms, or until stopped; false when stopped.
    bool Sleep(int ms) {
        // Stop sets the flag under this same mutex, so its notify cannot fall between the test and
        // the wait and be lost.
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop.load(); });
        return !stop;
    }

    void Run();
};

void CaptureShared::Run() {
    // A plugin that writes what it captures into a pipe (ALSA's file plugin) must fail with an
    // error when the pipe's reader has gone, not end the program: its SIGPIPE stays pending
    // on this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    enum class State { Unknown, Capturing, Absent } state = State::Unknown;
    FrameOpusEncoder opus;
    PlainEncoder plain;
    CarrierDetector detector(thresholdDb, holdMs, kFrameMs);
    std::vector<short> samples(kFrameSamples);
    quint32 sequence = 0;
    // Rounded to the nearest second for the messages, at least 1: 5000 ms gives 5, and 200 ms
    // gives 700 / 1000 = 0, shown as 1.
    const int retrySeconds = std::max(1, (retryMs + 500) / 1000);

    while (!stop) {
        AlsaCapture capture;
        QString why;
        if (!capture.Open(device, why)) {
            // Said on the change to Absent only; later failed attempts stay silent until the
            // device has opened again.
            if (state != State::Absent)
                Say(kNichtVerfuegbar.arg(device, why).arg(retrySeconds));
            state = State::Absent;
            Sleep(retryMs);
            continue;
        }
        Say(state == State::Absent ? kWieder.arg(device) : kAn.arg(device).arg(kCaptureRate));
        state = State::Capturing;
        capturing = true;
        // Encoders and detector start afresh, since what they remember belongs to the audio before
        // the interruption. The sequence is not restarted, so its numbers run on across a reopened
        // device.
        opus.Reset();
        plain.Reset();
        detector.Reset();
        bool gap = true;
        int filled = 0;
        qint64 read = 0;
        Clock::time_point start = Clock::now();
        Clock::time_point lastData = start;
        bool failed = false;
        while (!stop) {
            // A read may return less than a frame; the next one continues behind the samples
            // already there and asks only for the rest.
            const int got =
                capture.Read(samples.data() + filled, kFrameSamples - filled, kWaitMs, gap, why);
            if (got < 0) {
                failed = true;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (got == 0) {
                // No data is not yet a failure: only a silence longer than kStallMs since the last
                // samples ends this capture and leads to a reopening.
                if (now - lastData > std::chrono::milliseconds(kStallMs)) {
                    why = kStumm.arg(kStallMs / 1000);
                    failed = true;
                    break;
                }
                continue;
            }
            lastData = now;
            filled += got;
            read += got;
            if (filled == kFrameSamples) {
                filled = 0;
                auto frame = std::make_shared<AudioFrame>();
                frame->sequence = sequence++;
                frame->capturedNs = NowNs();
                frame->levelDb = CarrierDetector::LevelDb(samples.data(), kFrameSamples);
                frame->carrier = detector.Update(frame->levelDb);
                frame->gap = gap;
                gap = false;
                levelDb = frame->levelDb;
                carrier = frame->carrier;
                // Header reads sequence, level, carrier and gap from the frame, so these must be
                // set before the packets are built.
                frame->packets[int(Format::Opus) - 1] =
                    Header(Format::Opus, *frame) + opus.Encode(samples.data());
                frame->packets[int(Format::ImaAdpcm) - 1] =
                    Header(Format::ImaAdpcm, *frame) + plain.Encode(samples.data());
                Push(std::move(frame));
            }
            // The program's clock, not the device's pace.
            const double ahead = double(read) / kCaptureRate -
                                 std::chrono::duration<double>(Clock::now() - start).count();
            // The sleep leaves half the allowed lead: 0.6 s ahead sleeps 0.6 - 0.25 = 0.35 s. When
            // more than 1 s behind, start is moved so that the lead counts from 0 again; otherwise
            // the old lag would let a later burst through unpaced.
            if (ahead > kAheadSeconds)
                Sleep(static_cast<int>((ahead - kAheadSeconds / 2) * 1000));
            else if (ahead < -1.0)
                start = Clock::now() - std::chrono::microseconds(read * 1000000 / kCaptureRate);
        }
        capture.Close();
        // Cleared before the failure message is posted, so the Deliver it triggers already sees
        // the device gone and can withdraw the carrier.
        capturing = false;
        carrier = false;
        levelDb = CarrierDetector::kFloorDb;
        if (!failed || stop) {
            Post();
            break;
        }
        Say(kAusgefallen.arg(device, why).arg(retrySeconds));
        state = State::Absent;
        Sleep(retryMs);
    }
    // Set under the mutex as the thread's last step, because Stop joins only once it has seen
    // finished.
    std::lock_guard lock(mutex);
    finished = true;
    wake.notify_all();
}

ReceiveAudio::ReceiveAudio(QObject* parent) : QObject(parent) {}

ReceiveAudio::~ReceiveAudio() {
    Stop();
}

void ReceiveAudio::Start(const AudioSettings& settings) {
    Stop();
    if (settings.device.isEmpty())
        return;
    mOn = true;
    // A fresh object for each start: a thread left behind by an earlier Stop keeps its own, with
    // stop still set, and cannot disturb this one.
    mShared = std::make_shared<CaptureShared>();
    // The plain settings are written before the thread exists and are only read afterwards, so
    // they need no lock.
    mShared->device = settings.device;
    mShared->thresholdDb = settings.thresholdDb;
    mShared->holdMs = settings.holdMs;
    mShared->retryMs = mRetryMs;
    mShared->sink = this;
    mShared->thread = std::thread([shared = mShared] { shared->Run(); });
}

void ReceiveAudio::Stop() {
    if (!mShared)
        return;
    // Taking the pointer out first makes the getters report no capture and turns a Deliver that is
    // still queued into a no-op.
    std::shared_ptr<CaptureShared> shared = std::move(mShared);
    std::unique_lock lock(shared->mutex);
    shared->sink = nullptr;
    shared->stop = true;
    shared->wake.notify_all();
    // A device may keep the thread inside a read (the file plugin's input blocks): it is left
    // to end by itself, with what it shares, rather than hold the program's end.
    const bool ended =
        shared->wake.wait_for(lock, std::chrono::seconds(2), [&] { return shared->finished; });
    lock.unlock();
    // The handle must be joined or detached before the shared state goes, as destroying a joinable
    // std::thread terminates the program. A detached thread holds its own reference to that state.
    if (ended)
        shared->thread.join();
    else
        shared->thread.detach();
    mOn = false;
    // No Deliver will follow for this capture, so a carrier still shown as busy is withdrawn here.
    if (mCarrierShown) {
        mCarrierShown = false;
        emit CarrierChanged(false);
    }
}

bool ReceiveAudio::Capturing() const {
    return mShared && mShared->capturing;
}

double ReceiveAudio::LevelDb() const {
    return mShared ? mShared->levelDb.load() : CarrierDetector::kFloorDb;
}

std::optional<bool> ReceiveAudio::ChannelBusy() const {
    if (!mOn || !mShared)
        return std::nullopt;
    return mShared->carrier.load();
}

void ReceiveAudio::Deliver() {
    if (!mShared)
        return;
    std::deque<SharedFrame> frames;
    QStringList messages;
    {
        // The queues are swapped out under the lock and the signals emitted without it, so slow
        // slots do not hold up the capture thread and a slot may call Stop, which locks the same
        // mutex.
        std::lock_guard lock(mShared->mutex);
        frames.swap(mShared->frames);
        messages.swap(mShared->messages);
        // Reset in the same locked section as the swap, so whatever is pushed afterwards posts a
        // new call.
        mShared->deliverPosted = false;
    }
    for (const QString& text : messages)
        emit Message(text);
    for (const SharedFrame& frame : frames) {
        emit FrameReady(frame);
        // Compared with the frame's own carrier, not the atomic, which may be several frames
        // ahead; each change thus follows the frame that caused it.
        if (frame->carrier != mCarrierShown) {
            mCarrierShown = frame->carrier;
            emit CarrierChanged(mCarrierShown);
        }
    }
    // Gone with the device.
    if (mShared && !mShared->carrier && mCarrierShown && !mShared->capturing) {
        mCarrierShown = false;
        emit CarrierChanged(false);
    }
}

QString ReceiveAudio::DeviceListText() {
    const QList<CaptureDeviceName> names = AlsaCapture::List();
    if (names.isEmpty())
        return kKeineListe;
    QString text = kListe;
    for (const CaptureDeviceName& device : names) {
        text += device.name + QLatin1Char('\n');
        // A description may span several lines; each is indented below the device's name, and
        // empty ones are skipped.
        for (const QString& line : device.description.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            text += QStringLiteral("    ") + line + QLatin1Char('\n');
    }
    return text;
}

QString ReceiveAudio::NotAvailableText() {
    return {};
}

} // namespace audio
