#include "core/Scan.h"

#include "core/RadioUnit.h"
#include "tuning/FrequencyModel.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

const QString kNichtVerbunden =
    QStringLiteral("Kein Suchlauf: das Velmogerät ist nicht verbunden.");
const QString kKeinSpeicher =
    QStringLiteral("Kein Suchlauf: kein Speicherkanal hält eine Frequenz, die abzusuchen wäre.");
const QString kAusserhalbBand =
    QStringLiteral("Kein Suchlauf: die Frequenzen liegen nicht zwischen 144,000 und 146,000 MHz.");
const QString kOhneTon = QStringLiteral(
    "Kein Suchlauf ohne Ton bei ScanPause %1 s: ohne Trägererkennung bliebe er auf dem ersten "
    "Kanal stehen. Eine ScanPause über 0 einstellen oder den Ton einrichten.");
const QString kSucht = QStringLiteral("Suchlauf: %1");
const QString kHaelt = QStringLiteral("Suchlauf hält: %1");
const QString kBeginnt = QStringLiteral("beginnt");
const QString kSpeicherKanal = QStringLiteral("Speicher %1, %2");
const QString kMegahertz = QStringLiteral("%1 MHz");

QString MegahertzText(qint64 hz) {
    return kMegahertz.arg(QString::number(static_cast<double>(hz) / 1e6, 'f', 4)
                              .replace(QLatin1Char('.'), QLatin1Char(',')));
}

bool InBand(qint64 hz) {
    return hz >= std::llround(kFreqStart * 1000) && hz <= std::llround(kFreqEnd * 1000);
}

} // namespace

Scan::Scan(RadioUnit& unit, QObject* parent) : QObject(parent), mUnit(unit) {
    mTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the dwell and the pause are never cut short.
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &Scan::Listen);
}

Scan::~Scan() = default;

QString Scan::StartMemory() {
    std::vector<Step> steps;
    for (int memory = 1; memory <= 10; ++memory) {
        if (mUnit.MemorySkipped(memory))
            continue;
        const std::optional<qint64> hz = mUnit.MemoryHz(memory);
        if (!hz)
            continue;
        // The raster the frequency lies on, as a recall would find it.
        const int item = InferRasterItem(static_cast<double>(*hz) / 1000.0, mUnit.RasterItem());
        steps.push_back({memory, *hz, item});
    }
    if (steps.empty() && mUnit.Connected())
        return kKeinSpeicher;
    return Start(Kind::Memory, std::move(steps));
}

QString Scan::StartBand(qint64 fromHz, qint64 toHz) {
    if (!InBand(fromHz) || !InBand(toHz))
        return kAusserhalbBand;
    if (fromHz > toHz)
        std::swap(fromHz, toHz);
    const double raster = mUnit.Freq_Raster();
    const int maximum = mUnit.ChannelMaximum();
    // Every channel of the raster within the range; a range narrower than a channel has the
    // one nearest to it.
    int first = NearestChannel(fromHz, raster, kFreqStart, 0, maximum);
    int last = NearestChannel(toHz, raster, kFreqStart, 0, maximum);
    if (std::llround(ChannelFrequency(first, raster) * 1000) < fromHz && first < last)
        ++first;
    if (std::llround(ChannelFrequency(last, raster) * 1000) > toHz && last > first)
        --last;
    std::vector<Step> steps;
    for (int channel = first; channel <= last; ++channel)
        steps.push_back(
            {channel, std::llround(ChannelFrequency(channel, raster) * 1000), mUnit.RasterItem()});
    return Start(Kind::Band, std::move(steps));
}

QString Scan::Start(Kind kind, std::vector<Step> steps) {
    Stop();
    if (!mUnit.Connected())
        return kNichtVerbunden;
    if (!mUnit.CarrierDetect() && mUnit.ScanPause() <= 0)
        return kOhneTon.arg(mUnit.ScanPause());
    mKind = kind;
    mSteps = std::move(steps);
    mNext = 0;
    mChannel = 0;
    mHz = 0;
    ++mGeneration;
    mPhase = Phase::Searching;
    emit Changed();
    RequestStep();
    return QString();
}

void Scan::Stop() {
    if (mPhase == Phase::Off)
        return;
    ++mGeneration;
    mTimer.stop();
    mListening = false;
    mPhase = Phase::Off;
    emit Changed();
}

void Scan::RequestStep() {
    const quint64 generation = mGeneration;
    QPointer<Scan> self(this);
    auto step = [self, generation] {
        if (self)
            self->RunStep(generation);
    };
    if (mTurnTaker)
        mTurnTaker(step);
    else
        QTimer::singleShot(0, this, step);
}

void Scan::RunStep(quint64 generation) {
    if (generation != mGeneration || mPhase == Phase::Off)
        return;
    // A person's box or dialog is open: the scan waits, as a client's command would be
    // refused.
    if (mUnit.Busy()) {
        mListening = false;
        mTimer.start(kBusyRetryMs);
        return;
    }
    const Step step = mSteps[mNext];
    QString failure;
    const net::RigError error = mUnit.ScanTune(step.hz, step.rasterItem, failure);
    // The port closed inside the step: that stopped the scan already.
    if (generation != mGeneration)
        return;
    if (error != net::kRigOk) {
        Stop();
        emit Failed(failure);
        return;
    }
    mChannel = step.channel;
    mHz = step.hz;
    SetPhase(Phase::Searching);
    emit Changed();
    mListening = true;
    mSince.start();
    if (mUnit.CarrierDetect()) {
        mQuietSince.invalidate();
        mTimer.start(mUnit.ScanConfig().dwellMs);
    } else if (mUnit.ScanPause() > 0) {
        mTimer.start(mUnit.ScanPause() * 1000);
    } else {
        // The audio went away during the scan, and the pause cannot carry it on.
        const QString text = kOhneTon.arg(mUnit.ScanPause());
        Stop();
        emit Failed(text);
    }
}

// The timer: the dwell has passed, or a held channel is looked at again, or a step that met
// a busy face is tried again.
void Scan::Listen() {
    if (mPhase == Phase::Off)
        return;
    if (!mListening) {
        RequestStep();
        return;
    }
    const std::optional<bool> busy = mUnit.CarrierDetect();
    if (mPhase == Phase::Searching) {
        if (!busy || !*busy) {
            Advance();
            return;
        }
        SetPhase(Phase::Holding);
        emit Changed();
        // No pause: it stays on the busy channel until someone stops it.
        if (mUnit.ScanPause() <= 0) {
            mListening = false;
            return;
        }
        mQuietSince.invalidate();
        mTimer.start(kListenMs);
        return;
    }
    // Holding: it goes on once the channel has been quiet for the pause.
    if (busy && *busy) {
        mQuietSince.invalidate();
    } else {
        if (!mQuietSince.isValid())
            mQuietSince.start();
        if (!busy || mQuietSince.elapsed() >= qint64(mUnit.ScanPause()) * 1000) {
            SetPhase(Phase::Searching);
            emit Changed();
            Advance();
            return;
        }
    }
    mTimer.start(kListenMs);
}

void Scan::Advance() {
    mListening = false;
    mNext = (mNext + 1) % mSteps.size();
    RequestStep();
}

void Scan::SetPhase(Phase phase) {
    mPhase = phase;
}

QString Scan::Text() const {
    if (mPhase == Phase::Off)
        return QString();
    QString where = kBeginnt;
    if (mHz != 0) {
        where = mKind == Kind::Memory ? kSpeicherKanal.arg(mChannel).arg(MegahertzText(mHz))
                                      : MegahertzText(mHz);
    }
    return (mPhase == Phase::Holding ? kHaelt : kSucht).arg(where);
}
