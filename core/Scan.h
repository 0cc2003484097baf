#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class RadioUnit;

// The unit's scan, as a radio with a squelch does it: it tunes one channel after the other
// and listens. With the receive audio's carrier detect, each channel is listened to for the
// dwell; a busy one holds the scan until it has been quiet for the scan pause. Without audio
// the scan stays the scan pause on each channel. Each step tunes as "Setzen" does and takes
// its turn with the network clients' commands (the turn taker), so a client waits for one
// step at most. Whoever tunes the unit otherwise stops it; so does the port closing.
class Scan : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, Memory, Band };
    enum class Phase { Off, Searching, Holding };
    // Runs a step in its turn; without one the step runs from the event loop.
    using TurnTaker = std::function<void(std::function<void()> step)>;

    explicit Scan(RadioUnit& unit, QObject* parent = nullptr);
    ~Scan() override;

    void SetTurnTaker(TurnTaker taker) { mTurnTaker = std::move(taker); }

    // Start a scan, stopping any that runs; the German reason when it cannot start, empty
    // when it runs.
    QString StartMemory();
    // The channels from fromHz to toHz (either order) at the current raster.
    QString StartBand(qint64 fromHz, qint64 toHz);
    void Stop();

    // The scan's kind; once stopped, the last one's (None before any).
    Kind ScanKind() const { return mKind; }
    Phase ScanPhase() const { return mPhase; }
    bool Active() const { return mPhase != Phase::Off; }
    // Where the scan is, or stopped last: the memory channel 1 to 10 of a memory scan, the
    // slider's channel of a band scan; and its frequency in Hz. 0 before any step.
    int Channel() const { return mChannel; }
    qint64 Hz() const { return mHz; }
    // One line for a status bar or a log: "Suchlauf: Speicher 3, 144,5000 MHz"; empty while
    // off.
    QString Text() const;

    // How often a held channel is looked at while it waits to be quiet.
    static constexpr int kListenMs = 50;
    // How long a step waits while the face is busy with its person.
    static constexpr int kBusyRetryMs = 200;

signals:
    // Kind, phase or channel changed.
    void Changed();
    // A step failed: the scan has stopped, and this says why, in German.
    void Failed(const QString& text);

private:
    struct Step {
        int channel; // memory 1..10, or the slider's channel
        qint64 hz;
        int rasterItem;
    };
    QString Start(Kind kind, std::vector<Step> steps);
    void RequestStep();
    void RunStep(quint64 generation);
    void Listen();
    void Advance();
    void SetPhase(Phase phase);

    RadioUnit& mUnit;
    TurnTaker mTurnTaker;
    Kind mKind = Kind::None;
    Phase mPhase = Phase::Off;
    std::vector<Step> mSteps;
    size_t mNext = 0;
    int mChannel = 0;
    qint64 mHz = 0;
    // A new start or a stop makes steps already handed to the turn taker void.
    quint64 mGeneration = 0;
    QTimer mTimer;
    // Set while a step's dwell runs with the audio on; then the timer listens.
    bool mListening = false;
    QElapsedTimer mSince;
    QElapsedTimer mQuietSince;
};
