/*
 * Runs the pages' commands on the unit and the station, and tells the pages the unit's state as
 * JSON. Take counts a command against its page and pushes it into the shared queue; Run, called
 * from there, lowers the count, executes the command and emits Answered. In the other direction
 * the unit's change signals start a timer, and SendState emits StateChanged when the JSON differs
 * from what was last sent. An answer carries just the outcome of a command; its effect on the unit
 * reaches the pages through the state.
 */
#include "web/PageUnit.h"

#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "net/Station.h"
#include "tuning/FrequencyModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace web {

namespace {

const QString kNichtVerbunden = QStringLiteral("Nicht verbunden");
const QString kKeineAntwort = QStringLiteral("Das Velmogerät antwortet nicht.");
const QString kGeraetFehler = QStringLiteral("Das Velmogerät meldet einen Fehler.");
const QString kUebertragungsfehler = QStringLiteral("Übertragungsfehler!");
const QString kUngueltigerWert = QStringLiteral("Ungültiger Wert");
const QString kAusserhalbBand =
    QStringLiteral("Die Frequenz liegt nicht zwischen 144,000 und 146,000 MHz.");
const QString kFehlerCode = QStringLiteral("Fehler %1");

// The band's edges are held in thousands of hertz, hence the factor; both edges belong to the
// band.
bool InBand(qint64 hz) {
    return hz >= static_cast<qint64>(kFreqStart * 1000) &&
           hz <= static_cast<qint64>(kFreqEnd * 1000);
}

// Execute's callers read an empty text as success, so every code but kRigOk must give words; one
// without a case of its own gives "Fehler" and its number.
QString TextOf(net::RigError error) {
    switch (error) {
    case net::kRigOk:
        return QString();
    case net::kRigPowerOff:
        return kNichtVerbunden;
    case net::kRigTimeout:
        return kKeineAntwort;
    case net::kRigRejected:
        return kGeraetFehler;
    case net::kRigIo:
    case net::kRigProtocol:
        return kUebertragungsfehler;
    case net::kRigInvalid:
        return kUngueltigerWert;
    case net::kRigBusy:
        return kBelegt;
    default:
        return kFehlerCode.arg(static_cast<int>(error));
    }
}

} // namespace

PageUnit::PageUnit(RadioUnit& unit, net::Station& station, net::CommandQueue& queue,
                   std::function<bool()> watched, QObject* parent)
    : QObject(parent), mUnit(unit), mStation(station), mQueue(queue), mWatched(std::move(watched)) {
    mStateTimer.setSingleShot(true);
    // An interval of 0 fires once control is back in the event loop, so the several signals one
    // command may raise end in a single state.
    mStateTimer.setInterval(0);
    connect(&mStateTimer, &QTimer::timeout, this, &PageUnit::SendState);
    connect(&mUnit, &RadioUnit::TuningChanged, this, &PageUnit::ScheduleState);
    connect(&mUnit, &RadioUnit::MemoriesChanged, this, &PageUnit::ScheduleState);
    connect(&mUnit, &RadioUnit::StatusChanged, this, &PageUnit::ScheduleState);
    connect(&mUnit, &RadioUnit::LampChanged, this, &PageUnit::ScheduleState);
}

PageUnit::~PageUnit() {
    // The queued closures hold this object's pointer and must not run once it is gone.
    mQueue.Forget(this);
}

// A busy answer counts as taken and uses up no place. On false the command is neither queued nor
// answered, which leaves the reaction to the caller.
bool PageUnit::Take(quint64 page, const PageCommand& command) {
    if (mStation.Busy()) {
        emit Answered(page, AnswerMessage(command.id, kBelegt));
        return true;
    }
    // The first command of a page creates its entry at 0. Run takes the entry's presence as the
    // sign that the page is still there, so it stays even when the count is back at 0.
    int& waiting = mWaiting[page];
    if (waiting >= kMaxWaiting)
        return false;
    ++waiting;
    mQueue.Push(this, page, [this, page, command] { Run(page, command); });
    // Not at once: a burst of a page's messages arrives in one go, and each must wait for the
    // other connections' turns.
    mQueue.Schedule();
    return true;
}

// Queued commands stay in the queue, but Run finds no entry for them and drops them. A page's
// number must therefore not be used again while old commands still wait under it.
void PageUnit::Forget(quint64 page) {
    mWaiting.erase(page);
}

void PageUnit::SetAudio(const audio::AudioStatus& status) {
    if (status == mAudio)
        return;
    mAudio = status;
    ScheduleState();
}

void PageUnit::Run(quint64 page, const PageCommand& command) {
    const auto it = mWaiting.find(page);
    // A page that has gone asks for nothing any more.
    if (it == mWaiting.end())
        return;
    // Given back before anything runs, so each way out below leaves the count right and the
    // iterator is not needed after calls that could lead to Forget.
    --it->second;
    // The window may have become busy while the command waited, so Take's check is made again.
    if (mStation.Busy()) {
        emit Answered(page, AnswerMessage(command.id, kBelegt));
        return;
    }
    QString text;
    const QString fehler = Execute(command, text);
    emit Answered(page, AnswerMessage(command.id, fehler, text));
}

// Runs the command on the unit; the page's message on failure, empty on success.
QString PageUnit::Execute(const PageCommand& command, QString& text) {
    using Kind = PageCommand::Kind;
    // A missing value counts as 0 here. Setzen looks at the optional itself, because without a
    // value it means the frequency of the unit's present channel.
    const qint64 value = command.value.value_or(0);
    net::RigError error = net::kRigOk;
    // Cases that return at once touch just the unit or settle their own error; those that break go
    // on to the common evaluation of the error and the unit's message below.
    switch (command.kind) {
    case Kind::Kanal:
        if (value > mUnit.ChannelMaximum())
            return kUngueltigerWert;
        mUnit.SetChannel(static_cast<int>(value));
        return QString();
    case Kind::Frequenz:
        if (!InBand(value))
            return kAusserhalbBand;
        mUnit.PlaceFrequency(value);
        return QString();
    case Kind::Raster:
        return mStation.SetStepHz(static_cast<int>(value)) ? QString() : kUngueltigerWert;
    case Kind::Setzen: {
        const qint64 hz = command.value.value_or(mUnit.ChannelHz());
        if (!InBand(hz))
            return kAusserhalbBand;
        error = mStation.SetFrequency(hz);
        break;
    }
    case Kind::Speicher:
        // Pages count memories from 1, the unit from 0: value 3 selects index 2. RecallMemory gets
        // the page's number unchanged.
        mUnit.SelectMemory(static_cast<int>(value) - 1);
        return QString();
    case Kind::Auslesen:
        error = mStation.RecallMemory(static_cast<int>(value));
        break;
    case Kind::Speichern:
        // StoreMemory takes no number, so the selection has to come first.
        mUnit.SelectMemory(static_cast<int>(value) - 1);
        error = mStation.StoreMemory();
        break;
    case Kind::Info:
        error = mStation.DeviceInformation(text);
        break;
    case Kind::Verbinden:
        error = mStation.ConnectUnit();
        break;
    case Kind::Trennen:
        error = mStation.DisconnectUnit();
        break;
    case Kind::Hoeren:
        // The server's own: what a page hears queues behind no command.
        return QString();
    }
    // What the window would have shown in a box is a failure too, even where the unit goes on
    // (storing without a board says so and sends nothing).
    const QString said = mUnit.ClientMessage();
    if (error == net::kRigOk && said.isEmpty())
        return QString();
    // The unit's own words win over the general text for the code; kRigTimeout with nothing said
    // gives kKeineAntwort.
    return said.isEmpty() ? TextOf(error) : said;
}

void PageUnit::ScheduleState() {
    // With no page to tell, the last state sent goes stale: the next page's first change
    // must not be taken for no change.
    if (!mWatched())
        mLastState.clear();
    else if (!mStateTimer.isActive())
        mStateTimer.start();
}

void PageUnit::SendState() {
    const QByteArray state = State();
    // Comparing bytes is enough: QJsonObject keeps its keys sorted, so equal values give equal
    // text.
    if (state == mLastState)
        return;
    mLastState = state;
    emit StateChanged(state);
}

QByteArray PageUnit::State() const {
    QJsonArray captions;
    for (int i = 0; i < 10; ++i)
        captions.append(mUnit.MemoryCaption(i));
    const char* tuning = "offen";
    switch (mUnit.TuningState()) {
    case RadioUnit::Tuning::Confirmed:
        tuning = "bestaetigt";
        break;
    case RadioUnit::Tuning::Failed:
        tuning = "fehler";
        break;
    case RadioUnit::Tuning::NotSent:
        break;
    }
    // While the audio is off the other fields are left out, so a change in them alone sends no new
    // state.
    QJsonObject ton{{QStringLiteral("an"), mAudio.on}};
    if (mAudio.on) {
        ton.insert(QStringLiteral("aktiv"), mAudio.active);
        ton.insert(QStringLiteral("meldung"), mAudio.message);
        ton.insert(QStringLiteral("belegt"), mAudio.busy);
    }
    const QJsonObject state{
        {QStringLiteral("art"), QStringLiteral("zustand")},
        {QStringLiteral("anzeige"), mUnit.DisplayText()},
        {QStringLiteral("frequenz"), static_cast<double>(mUnit.ChannelHz())},
        {QStringLiteral("zustand"), QLatin1String(tuning)},
        {QStringLiteral("raster"), mUnit.StepHz()},
        {QStringLiteral("kanal"), mUnit.Channel()},
        {QStringLiteral("kanalMax"), mUnit.ChannelMaximum()},
        {QStringLiteral("bandStart"), static_cast<double>(kFreqStart * 1000)},
        {QStringLiteral("bandEnde"), static_cast<double>(kFreqEnd * 1000)},
        {QStringLiteral("speicher"), captions},
        {QStringLiteral("gewaehlt"), mUnit.SelectedMemory()},
        {QStringLiteral("verbunden"), mUnit.Connected()},
        {QStringLiteral("geraet"), mUnit.Identification()},
        {QStringLiteral("status"), mUnit.StatusText()},
        {QStringLiteral("ergebnis"), mUnit.ResultText()},
        {QStringLiteral("ton"), ton},
    };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace web
