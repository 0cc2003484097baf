#include "net/RigctlProtocol.h"

#include <QList>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace net {
namespace {

constexpr qint64 kBandLowHz = 144000000;
constexpr qint64 kBandHighHz = 146000000;
constexpr int kFirstMemory = 1;
constexpr int kLastMemory = 10;
// The unit's one filter, as \dump_state lists it.
constexpr int kFmPassbandHz = 15000;
constexpr std::array kRasterStepsHz = {12500, 20000};

// Hamlib's names of VFOs. This unit has one; with split off any of them may name the
// transmit VFO, since there is none apart from the receive one.
constexpr std::array kHamlibVfoNames = {
    "VFOA",  "VFOB",  "VFOC", "currVFO", "MEM",  "VFO",  "TX",   "RX",       "Main",   "MainA",
    "MainB", "MainC", "Sub",  "SubA",    "SubB", "SubC", "None", "otherVFO", "AllVFOs"};
// The names that mean this unit's one VFO: itself, the current one, and Main, which Hamlib
// maps onto VFO A on a rig without a sub receiver.
constexpr std::array kOwnVfoNames = {"VFOA", "currVFO", "Main"};
// Hamlib's VFO operations. The unit does TO_VFO and FROM_VFO; the others are real
// operations it lacks, which Hamlib itself answers with "not available".
constexpr std::array kHamlibVfoOps = {"CPY",   "XCHG", "FROM_VFO", "TO_VFO",    "MCL",
                                      "UP",    "DOWN", "BAND_UP",  "BAND_DOWN", "LEFT",
                                      "RIGHT", "TUNE", "TOGGLE"};

// What the client learns about the unit on opening, protocol 1: the band, FM only, the two
// rasters as tuning steps, the FM passband, no functions or levels, memory recall and store,
// and VFO-targetable frequency and mode so that the client does not switch VFOs to probe.
constexpr std::array kDumpState = {
    "1",
    "2",
    "0",
    "144000000.000000 146000000.000000 0x20 -1 -1 0x1 0x0",
    "0 0 0 0 0 0 0",
    "0 0 0 0 0 0 0",
    "0x20 12500",
    "0x20 20000",
    "0 0",
    "0x20 15000",
    "0 0",
    "0",
    "0",
    "0",
    "0",
    "",
    "",
    "0x0",
    "0x0",
    "0x0",
    "0x0",
    "0x0",
    "0x0",
    "vfo_ops=0xc",
    "targetable_vfo=0x3",
    "done",
};

using Words = QList<QByteArrayView>;

// What a command may look at and change: the unit behind the station, and the state rigctld
// keeps for the rig and shares among its clients.
struct Context {
    Station& station;
    bool& lockMode;
};

// What a command came to: its value lines on success, or the code of its failure.
struct Outcome {
    RigError code = kRigOk;
    QList<QByteArray> values;
    bool close = false;
};

Outcome Code(RigError code) {
    return {code, {}, false};
}
Outcome Values(QList<QByteArray> values) {
    return {kRigOk, std::move(values), false};
}

template <size_t n> bool IsOneOf(QByteArrayView word, const std::array<const char*, n>& names) {
    for (const char* name : names) {
        if (word == QByteArrayView(name))
            return true;
    }
    return false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Printable ASCII and blanks; anything else cannot be part of a command.
bool IsReadable(QByteArrayView line) {
    for (const char c : line) {
        if (!IsBlank(c) && (c < 0x20 || c > 0x7e))
            return false;
    }
    return true;
}

// A whole number in plain digits, with a leading '-' only where asked for. Nine digits at
// most: more than any value here needs, and no overflow.
std::optional<int> ParseWhole(QByteArrayView word, bool mayBeNegative = false) {
    const bool negative = mayBeNegative && word.startsWith('-');
    if (negative)
        word = word.sliced(1);
    if (word.isEmpty() || word.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : word) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// A frequency as the client writes it, "145500000.000000": digits and an optional
// fraction, rounded to whole Hz (a half rounds up). Signs, exponents, hex, inf and nan are
// no frequency here, and neither is a number too long to be one; counting digits instead of
// converting to double keeps the rounding exact.
std::optional<qint64> ParseHz(QByteArrayView word) {
    const qsizetype point = word.indexOf('.');
    const QByteArrayView whole = point < 0 ? word : word.first(point);
    const QByteArrayView fraction = point < 0 ? QByteArrayView() : word.sliced(point + 1);
    if (whole.isEmpty() || whole.size() > 12)
        return std::nullopt;
    qint64 hz = 0;
    for (const char c : whole) {
        if (!IsDigit(c))
            return std::nullopt;
        hz = hz * 10 + (c - '0');
    }
    for (const char c : fraction) {
        if (!IsDigit(c))
            return std::nullopt;
    }
    if (!fraction.isEmpty() && fraction.front() >= '5')
        ++hz;
    return hz;
}

bool IsMemory(int channel) {
    return channel >= kFirstMemory && channel <= kLastMemory;
}

// Busy comes first: while the window is in an exchange or a box of its own, not even the
// port's state is a settled answer.
RigError UnitReady(const Station& station) {
    if (station.Busy())
        return kRigBusy;
    if (!station.Connected())
        return kRigPowerOff;
    return kRigOk;
}

Outcome GetFreq(const Words&, Context& context) {
    Station& station = context.station;
    // A closed port has no unit whose frequency could be told, however recent the last one.
    if (!station.Connected())
        return Code(kRigPowerOff);
    if (!station.ConfirmedFrequency()) {
        if (station.Busy())
            return Code(kRigBusy);
        if (const RigError error = station.ReadFrequency(); error != kRigOk)
            return Code(error);
    }
    const std::optional<qint64> hz = station.ConfirmedFrequency();
    if (!hz)
        return Code(kRigProtocol);
    return Values({QByteArray::number(*hz)});
}

Outcome SetFreq(const Words& args, Context& context) {
    Station& station = context.station;
    const std::optional<qint64> hz = ParseHz(args[0]);
    if (!hz || *hz < kBandLowHz || *hz > kBandHighHz)
        return Code(kRigInvalid);
    if (const RigError error = UnitReady(station); error != kRigOk)
        return Code(error);
    // A client that follows a target off the raster (gpredict's Doppler loop) asks for it
    // again every second; when that lands on the channel the unit already confirmed, there is
    // nothing to tell the board.
    // Still a tuning of the client's own: a scan that happens to be there stops.
    if (station.ConfirmedFrequency() == station.NearestChannelHz(*hz)) {
        station.ScanCommand(ScanRequest::Stop);
        return Code(kRigOk);
    }
    return Code(station.SetFrequency(*hz));
}

Outcome GetMode(const Words&, Context&) {
    return Values({"FM", QByteArray::number(kFmPassbandHz)});
}

// FM with its one filter is all there is: a client may name that filter's width, ask for the
// mode's normal one (0) or keep it (-1); any other width the unit cannot set is refused, so an
// accepted `M` never disagrees with `m`. Under a client's lock every mode is taken and
// ignored, as rigctld does.
Outcome SetMode(const Words& args, Context& context) {
    const std::optional<int> passband = ParseWhole(args[1], true);
    if (!passband)
        return Code(kRigInvalid);
    if (context.lockMode)
        return Code(kRigOk);
    const bool ownFilter = *passband == 0 || *passband == -1 || *passband == kFmPassbandHz;
    return Code(args[0] == QByteArrayView("FM") && ownFilter ? kRigOk : kRigInvalid);
}

Outcome GetVfo(const Words&, Context&) {
    return Values({"VFOA"});
}

Outcome SetVfo(const Words& args, Context&) {
    return Code(IsOneOf(args[0], kOwnVfoNames) ? kRigOk : kRigInvalid);
}

Outcome GetPtt(const Words&, Context&) {
    return Values({"0"});
}

// The unit never transmits on a client's word: a PTT that "worked" would leave the client
// believing it transmits.
Outcome SetPtt(const Words& args, Context&) {
    const std::optional<int> ptt = ParseWhole(args[0]);
    if (!ptt)
        return Code(kRigInvalid);
    return Code(*ptt == 0 ? kRigOk : kRigNotAvailable);
}

Outcome GetSplit(const Words&, Context&) {
    return Values({"0", "VFOA"});
}

Outcome SetSplit(const Words& args, Context&) {
    const std::optional<int> split = ParseWhole(args[0]);
    if (!split || !IsOneOf(args[1], kHamlibVfoNames))
        return Code(kRigInvalid);
    return Code(*split == 0 ? kRigOk : kRigNotAvailable);
}

Outcome GetStep(const Words&, Context& context) {
    Station& station = context.station;
    return Values({QByteArray::number(station.StepHz())});
}

Outcome SetStep(const Words& args, Context& context) {
    Station& station = context.station;
    const std::optional<int> hz = ParseWhole(args[0]);
    if (!hz || std::find(kRasterStepsHz.begin(), kRasterStepsHz.end(), *hz) == kRasterStepsHz.end())
        return Code(kRigInvalid);
    if (station.Busy())
        return Code(kRigBusy);
    return Code(station.SetStepHz(*hz) ? kRigOk : kRigInvalid);
}

Outcome GetMemory(const Words&, Context& context) {
    Station& station = context.station;
    const int channel = station.SelectedMemory();
    if (!IsMemory(channel))
        return Code(kRigNotAvailable);
    return Values({QByteArray::number(channel)});
}

Outcome SetMemory(const Words& args, Context& context) {
    Station& station = context.station;
    const std::optional<int> channel = ParseWhole(args[0]);
    if (!channel || !IsMemory(*channel))
        return Code(kRigInvalid);
    if (const RigError error = UnitReady(station); error != kRigOk)
        return Code(error);
    return Code(station.RecallMemory(*channel));
}

Outcome VfoOp(const Words& args, Context& context) {
    Station& station = context.station;
    const bool recall = args[0] == QByteArrayView("TO_VFO");
    const bool store = args[0] == QByteArrayView("FROM_VFO");
    if (!recall && !store)
        return Code(IsOneOf(args[0], kHamlibVfoOps) ? kRigNotAvailable : kRigInvalid);
    const int channel = station.SelectedMemory();
    if (!IsMemory(channel))
        return Code(kRigNotAvailable);
    if (const RigError error = UnitReady(station); error != kRigOk)
        return Code(error);
    return Code(recall ? station.RecallMemory(channel) : station.StoreMemory());
}

// Hamlib's scan functions. The unit scans its memories (MEM) and the band at its raster
// (VFO), and stops (STOP); the others are real functions it lacks. The channel argument
// means nothing to these.
constexpr std::array kHamlibScans = {"MEM", "SLCT", "PRIO", "PROG", "DELTA", "VFO", "PLT", "STOP"};

Outcome ScanOp(const Words& args, Context& context) {
    Station& station = context.station;
    if (!ParseWhole(args[1], true))
        return Code(kRigInvalid);
    const QByteArrayView name = args[0];
    if (!IsOneOf(name, kHamlibScans))
        return Code(kRigInvalid);
    std::optional<ScanRequest> request;
    if (name == QByteArrayView("MEM"))
        request = ScanRequest::Memory;
    else if (name == QByteArrayView("VFO"))
        request = ScanRequest::Band;
    else if (name == QByteArrayView("STOP"))
        request = ScanRequest::Stop;
    if (!request)
        return Code(kRigNotAvailable);
    // Stopping needs neither the unit nor a free window: it always works.
    if (*request == ScanRequest::Stop)
        return Code(station.ScanCommand(*request));
    if (const RigError error = UnitReady(station); error != kRigOk)
        return Code(error);
    return Code(station.ScanCommand(*request));
}

Outcome GetInfo(const Words&, Context& context) {
    Station& station = context.station;
    QByteArray info = QByteArrayLiteral("Velmo Terminal " VELMO_VERSION_TEXT);
    const QString identification = station.Identification().trimmed();
    if (!identification.isEmpty()) {
        // The board's text must not break the reply into lines.
        QByteArray text = identification.toUtf8();
        for (char& c : text) {
            // As a byte: char has no sign on ARM, and UTF-8's bytes above 0x7f stay.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f)
                c = ' ';
        }
        info += ", " + text;
    }
    return Values({info});
}

Outcome CheckVfo(const Words&, Context&) {
    return Values({"0"});
}

Outcome DumpState(const Words&, Context&) {
    QList<QByteArray> lines;
    for (const char* line : kDumpState)
        lines << QByteArray(line);
    return Values(std::move(lines));
}

// Hamlib's client takes any other answer for a rig that is off and then drops every
// command without a word.
Outcome GetPowerStatus(const Words&, Context&) {
    return Values({"1"});
}

// The client asks this before every mode change and skips the change when it fails.
Outcome GetLockMode(const Words&, Context& context) {
    return Values({context.lockMode ? "1" : "0"});
}

Outcome SetLockMode(const Words& args, Context& context) {
    const std::optional<int> lock = ParseWhole(args[0]);
    if (!lock || *lock > 1)
        return Code(kRigInvalid);
    context.lockMode = *lock == 1;
    return Code(kRigOk);
}

// The unit has no carrier-detect line: without the receive audio's, Hamlib's answer for a rig
// without one. rigctld sends the value line alone; its client reads just that.
Outcome GetDcd(const Words&, Context& context) {
    const std::optional<bool> busy = context.station.CarrierDetect();
    if (!busy)
        return Code(kRigNotAvailable);
    return Values({*busy ? "1" : "0"});
}

Outcome Quit(const Words&, Context&) {
    return {kRigOk, {}, true};
}

struct Command {
    char letter;      // the one-character form; 0 when there is none
    const char* name; // the long form after '\', and the head of an extended reply
    int argCount;
    std::array<const char*, 2> labels; // of the value lines in an extended reply
    Outcome (*run)(const Words& args, Context& context);
    // rigctld follows the value lines of a few gets with "RPRT 0" even in a plain reply, and
    // its clients read that line: without it they wait out their time-out.
    bool reportsAfterValues = false;
};

// gpredict's "Read DCD": Hamlib's one-character form of get_dcd, the one command outside
// printable ASCII.
constexpr char kDcdLetter = '\x8b';

// Hamlib's letters, names and labels. Hamlib has no long name for "q"; "\quit" costs
// nothing and reads better in a terminal session.
constexpr std::array kCommands = {
    Command{'F', "set_freq", 1, {}, SetFreq},
    Command{'f', "get_freq", 0, {"Frequency"}, GetFreq},
    Command{'M', "set_mode", 2, {}, SetMode},
    Command{'m', "get_mode", 0, {"Mode", "Passband"}, GetMode},
    Command{'V', "set_vfo", 1, {}, SetVfo},
    Command{'v', "get_vfo", 0, {"VFO"}, GetVfo},
    Command{'T', "set_ptt", 1, {}, SetPtt},
    Command{'t', "get_ptt", 0, {"PTT"}, GetPtt},
    Command{'S', "set_split_vfo", 2, {}, SetSplit},
    Command{'s', "get_split_vfo", 0, {"Split", "TX VFO"}, GetSplit},
    Command{'N', "set_ts", 1, {}, SetStep},
    Command{'n', "get_ts", 0, {"Tuning Step"}, GetStep},
    Command{'E', "set_mem", 1, {}, SetMemory},
    Command{'e', "get_mem", 0, {"Memory#"}, GetMemory},
    Command{'G', "vfo_op", 1, {}, VfoOp},
    Command{'g', "scan", 2, {}, ScanOp},
    Command{'_', "get_info", 0, {"Info"}, GetInfo},
    Command{0, "chk_vfo", 0, {"ChkVFO"}, CheckVfo},
    Command{0, "dump_state", 0, {}, DumpState},
    Command{0, "get_powerstat", 0, {"Power Status"}, GetPowerStatus},
    Command{0, "get_lock_mode", 0, {"Locked"}, GetLockMode, true},
    Command{0, "set_lock_mode", 1, {}, SetLockMode},
    Command{kDcdLetter, "get_dcd", 0, {"DCD"}, GetDcd},
    Command{'q', "quit", 0, {}, Quit},
    Command{'Q', "quit", 0, {}, Quit},
};

const Command* FindCommand(QByteArrayView word) {
    if (word.startsWith('\\')) {
        const QByteArrayView name = word.sliced(1);
        for (const Command& command : kCommands) {
            if (name == QByteArrayView(command.name))
                return &command;
        }
    } else if (word.size() == 1) {
        for (const Command& command : kCommands) {
            if (command.letter != 0 && word.front() == command.letter)
                return &command;
        }
    }
    return nullptr;
}

Words SplitWords(QByteArrayView line) {
    Words words;
    qsizetype at = 0;
    for (;;) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at == line.size())
            return words;
        const qsizetype start = at;
        while (at < line.size() && !IsBlank(line[at]))
            ++at;
        words << line.sliced(start, at - start);
    }
}

constexpr std::array kHttpMethods = {"GET",     "HEAD",  "POST",    "PUT",  "DELETE",
                                     "OPTIONS", "PATCH", "CONNECT", "TRACE"};

// The characters of an HTTP header name.
bool IsTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsRequestLine(QByteArrayView line) {
    const Words words = SplitWords(line);
    if (words.size() != 3)
        return false;
    const bool method = std::any_of(kHttpMethods.begin(), kHttpMethods.end(),
                                    [&](const char* name) { return words[0] == name; });
    const QByteArrayView version = words[2];
    return method && version.size() == 8 && version.startsWith("HTTP/1.") &&
           version.back() >= '0' && version.back() <= '9';
}

bool IsHeaderLine(QByteArrayView line) {
    qsizetype at = 0;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    const qsizetype start = at;
    while (at < line.size() && IsTokenChar(line[at]))
        ++at;
    return at > start && at < line.size() && line[at] == ':';
}
QByteArray Report(RigError code) {
    return "RPRT " + QByteArray::number(static_cast<int>(code)) + '\n';
}

// A get's value lines alone (or with "RPRT 0" after them where rigctld sends it); a set, or
// a failure, its RPRT line.
QByteArray PlainReply(const Command& command, const Outcome& outcome) {
    if (outcome.code != kRigOk || outcome.values.isEmpty())
        return Report(outcome.code);
    QByteArray text;
    for (const QByteArray& value : outcome.values)
        text += value + '\n';
    if (command.reportsAfterValues)
        text += Report(kRigOk);
    return text;
}

bool IsPrefix(char c) {
    return c == '+' || c == ';' || c == '|' || c == ',';
}

// The command word of gpredict's DCD request, with or without a prefix.
bool IsDcdWord(QByteArrayView word) {
    if (word.size() == 2 && IsPrefix(word.front()))
        word = word.sliced(1);
    return word.size() == 1 && word.front() == kDcdLetter;
}

// "name: args", the labelled values, "RPRT n", separated by the separator and ending in LF.
QByteArray ExtendedReply(const Command& command, const Words& args, const Outcome& outcome,
                         char separator) {
    QByteArray text = QByteArray(command.name) + ':';
    for (const QByteArrayView arg : args)
        text += ' ' + arg.toByteArray();
    text += separator;
    if (outcome.code == kRigOk) {
        for (qsizetype i = 0; i < outcome.values.size(); ++i) {
            if (i < qsizetype(command.labels.size()) && command.labels[i] != nullptr)
                text += QByteArray(command.labels[i]) + ": ";
            text += outcome.values[i] + separator;
        }
    }
    return text + Report(outcome.code);
}

} // namespace

bool IsHttpLine(QByteArrayView line) {
    if (line.endsWith('\r'))
        line.chop(1);
    return IsRequestLine(line) || IsHeaderLine(line);
}

RigctlReply RigctlProtocol::Answer(QByteArrayView line) {
    if (line.endsWith('\r'))
        line.chop(1);
    Words words = SplitWords(line);
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!IsReadable(words[i]) && !(i == 0 && IsDcdWord(words[i])))
            return {Report(kRigInvalid)};
    }
    if (words.isEmpty())
        return {};

    char separator = 0;
    const char first = words[0].front();
    if (IsPrefix(first)) {
        separator = first == '+' ? '\n' : first;
        words[0] = words[0].sliced(1);
    }
    // An unknown command has no name to head an extended reply with; the plain error also
    // tells newer clients probing for features that there is none.
    const Command* command = FindCommand(words[0]);
    if (command == nullptr)
        return {Report(kRigNotImplemented)};

    const Words args = words.sliced(1);
    Context context{mStation, mLockMode};
    const Outcome outcome =
        args.size() == command->argCount ? command->run(args, context) : Code(kRigInvalid);
    return {separator != 0 ? ExtendedReply(*command, args, outcome, separator)
                           : PlainReply(*command, outcome),
            outcome.close};
}

} // namespace net
