/*
 * Feeds command lines to the protocol over a fake station and compares three things: the reply
 * text, the calls the station recorded and whether the reply asks to close. Tables of cases drive
 * one parameterized test, grouped into plain commands, the extended form with a prefix character,
 * and malformed input. A table case gets a new station and a new protocol, so no case depends on
 * another. The tests after the tables replay client exchanges or compare station states, and some
 * of them keep one protocol object so that what it remembers carries from line to line. Lines are
 * handed over already split and without their line feed, with no socket involved.
 */
#include "net/RigctlProtocol.h"
#include "support/FakeStation.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Where a case starts from; the defaults are an idle, connected unit on 145.5 MHz with no
// memory selected.
struct Setup {
    // A fault in the arguments is reported before this is looked at: while busy, "F 147000000"
    // still answers -1 for the band and not -14.
    bool busy = false;
    // When false, commands that need the unit answer -20. The tuning step belongs to the window,
    // so N still succeeds.
    bool connected = true;
    // The frequency f answers without an exchange, and the one F compares its target with. Empty
    // makes f read the unit first and makes F go to the unit even for 145.5 MHz.
    std::optional<qint64> confirmed = 145500000;
    // Memories run from 1 to 10, so 0 can stand for none. The commands e, G TO_VFO and G FROM_VFO
    // then answer -11.
    int selected = 0;
    // What every operation on the unit answers.
    net::RigError result = net::kRigOk;
    // Matters to f when nothing is confirmed: the read succeeds and this becomes the answer. Empty
    // describes a read that reports success yet leaves no frequency, which f turns into -8.
    std::optional<qint64> readBack = 145500000;
    // Follows the program's version in the reply to _, after a comma. A null string drops the
    // comma too, and line breaks inside it come out as blanks, so that the reply stays one line
    // for clients that read by line.
    QString identification = QStringLiteral("Velmo 2.3");
};

// Copies a case's starting state into the station. It does not clear the recorded calls, so it
// belongs on a new station, before the first line is answered.
void Prepare(FakeStation& station, const Setup& setup) {
    station.busy = setup.busy;
    station.connected = setup.connected;
    station.confirmed = setup.confirmed;
    station.selected = setup.selected;
    // One result feeds both the read and the other unit operations, so a case cannot let one
    // succeed and the other fail.
    station.readResult = setup.result;
    station.unitResult = setup.result;
    station.readBack = setup.readBack;
    station.identification = setup.identification;
}

// One line to a fresh protocol, as to a program just started.
net::RigctlReply Answer(const std::string& line, FakeStation& station) {
    // The length is passed explicitly because some lines contain NUL bytes: taken as a C string,
    // "f\0" would arrive as a plain "f" and be answered with the frequency. The protocol is a
    // temporary, so a lock set through this helper is gone by the next call; tests about
    // remembered state must hold their own object.
    return net::RigctlProtocol(station).Answer(QByteArrayView(line.data(), qsizetype(line.size())));
}

// One line, the reply and the station calls it leads to; no calls unless listed.
struct Case {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its suite. The same name may appear in another suite,
    // as GetMode does, because the suite's prefix keeps them apart.
    const char* name;
    Setup setup;
    // Without the line feed that ends it on the wire. A carriage return stays in, since dropping
    // it is the protocol's work.
    std::string line;
    // The whole reply with its final line feed, compared byte for byte.
    std::string reply;
    // Compared as a whole and in order, so an exchange too many fails the case just as a missing
    // one does. An entry is the operation's name and, where it takes one, its argument.
    QStringList calls = {};
    // True just for the quit cases that succeed. "q now" has an argument too many, answers -1 and
    // leaves the connection open.
    bool close = false;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Names the tests after their cases, such as
// Commands/RigctlTable.RepliesAndCallsTheStation/GetFreqConfirmed. Without it they would be
// numbered, and the numbers would shift whenever a case is inserted.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Holds no state: the station is a local of the test body, which is what keeps the cases
// independent.
class RigctlTable : public ::testing::TestWithParam<Case> {};

// Runs once for each table entry. The checks are EXPECT and not ASSERT, so a wrong reply still
// shows which calls were made, which usually tells how far the command got.
TEST_P(RigctlTable, RepliesAndCallsTheStation) {
    const Case& c = GetParam();
    FakeStation station;
    Prepare(station, c.setup);
    const net::RigctlReply reply = Answer(c.line, station);
    EXPECT_EQ(reply.text.toStdString(), c.reply);
    EXPECT_EQ(station.calls, c.calls);
    EXPECT_EQ(reply.close, c.close);
}

// The station is given whole hertz however the client spelled them, so "145500000.000000",
// "145500000." and "145500000" all expect this one entry.
const QString kSet1455 = QStringLiteral("SetFrequency 145500000");
// A frequency is still confirmed here, so a read such as f would be answered; the cases using this
// therefore send sets.
const Setup kBusy{.busy = true};
// Keeps the default confirmed frequency on purpose: f answering -20 then shows that a closed port
// outranks a remembered value.
const Setup kClosed{.connected = false};
// The unit on another channel than the 145.5 MHz the cases ask for, so that they reach it.
const Setup kElsewhere{.confirmed = 145000000};
// The value read back differs from the default confirmed one, so a reply of 145512500 can only
// have come from the read.
const Setup kUnconfirmed{.confirmed = std::nullopt, .readBack = 145512500};
// None of the E cases recalls memory 4, so a 4 in a reply or a call comes from the selection and
// not from an argument.
const Setup kSelected4{.selected = 4};

// The version macro must expand to a string literal, since it is joined to its neighbours at
// compile time. The line feed is included so that the text also fits behind "Info: " in the
// extended form.
const std::string kInfo = "Velmo Terminal " VELMO_VERSION_TEXT ", Velmo 2.3\n";

// In the plain form a successful get answers bare values, while sets and failures answer "RPRT"
// and a code; get_lock_mode is the exception with both. F rounds to whole hertz before the band
// check: 143999999.5 becomes 144000000 and passes, 146000000.5 becomes 146000001 and fails. It
// then compares channels on the 12500 Hz step. 145506250 lies midway and goes down to 145500000,
// the confirmed channel, so no call follows. 145493750 goes down to 145487500, another channel,
// and the station is handed the hertz as asked, not the channel.
INSTANTIATE_TEST_SUITE_P(
    Commands, RigctlTable,
    ::testing::ValuesIn(std::vector<Case>{
        {"GetFreqConfirmed", {}, "f", "145500000\n"},
        {"GetFreqReadsBackFirst", kUnconfirmed, "f", "145512500\n", {"ReadFrequency"}},
        {"GetFreqReadTimesOut",
         {.confirmed = std::nullopt, .result = net::kRigTimeout},
         "f",
         "RPRT -5\n",
         {"ReadFrequency"}},
        {"GetFreqReadLeavesNone",
         {.confirmed = std::nullopt, .readBack = std::nullopt},
         "f",
         "RPRT -8\n",
         {"ReadFrequency"}},
        {"GetFreqPortClosed", kClosed, "f", "RPRT -20\n"},
        {"GetFreqPortClosedNoneConfirmed",
         {.connected = false, .confirmed = std::nullopt},
         "f",
         "RPRT -20\n"},
        {"SetFreqAsTheClientWrites", kElsewhere, "F 145500000.000000", "RPRT 0\n", {kSet1455}},
        {"SetFreqWholeHz", {}, "F 145512500", "RPRT 0\n", {"SetFrequency 145512500"}},
        // gpredict's Doppler target off the raster lands on the channel the unit is on: no
        // exchange. Just past half a step it is the next channel, and a tie goes to the lower.
        {"SetFreqOnTheConfirmedChannel", {}, "F 145500000", "RPRT 0\n"},
        {"SetFreqOffRasterOnTheConfirmedChannel", {}, "F 145506250", "RPRT 0\n"},
        {"SetFreqOffRasterJustPastHalfAStep", {}, "F 145506251", "RPRT 0\n", {"SetFrequency 145506251"}},
        {"SetFreqOffRasterBelowTheConfirmedChannel", {}, "F 145493751", "RPRT 0\n"},
        {"SetFreqOffRasterTieGoesBelow", {}, "F 145493750", "RPRT 0\n", {"SetFrequency 145493750"}},
        {"SetFreqNoneConfirmed", {.confirmed = std::nullopt}, "F 145500000", "RPRT 0\n", {kSet1455}},
        {"SetFreqTrailingPoint", kElsewhere, "F 145500000.", "RPRT 0\n", {kSet1455}},
        {"SetFreqHalfRoundsUp", {}, "F 145512500.5", "RPRT 0\n", {"SetFrequency 145512501"}},
        {"SetFreqBelowHalfRoundsDown",
         {},
         "F 145512500.4999999",
         "RPRT 0\n",
         {"SetFrequency 145512500"}},
        {"SetFreqBandStart", {}, "F 144000000", "RPRT 0\n", {"SetFrequency 144000000"}},
        {"SetFreqBandEnd", {}, "F 146000000.000000", "RPRT 0\n", {"SetFrequency 146000000"}},
        {"SetFreqRoundsIntoBand", {}, "F 143999999.5", "RPRT 0\n", {"SetFrequency 144000000"}},
        {"SetFreqBelowBand", {}, "F 143999999", "RPRT -1\n"},
        {"SetFreqAboveBand", {}, "F 146000000.5", "RPRT -1\n"},
        {"SetFreq70cm", {}, "F 435000000.000000", "RPRT -1\n"},
        {"SetFreqZero", {}, "F 0", "RPRT -1\n"},
        {"SetFreqOutOfBandWhileBusy", kBusy, "F 147000000", "RPRT -1\n"},
        {"SetFreqPortClosed", kClosed, "F 145500000", "RPRT -20\n"},
        {"SetFreqUnitSilent", {.confirmed = 145000000, .result = net::kRigTimeout}, "F 145500000", "RPRT -5\n", {kSet1455}},
        {"SetFreqUnitSaysError",
         {.confirmed = 145000000, .result = net::kRigRejected},
         "F 145500000",
         "RPRT -9\n",
         {kSet1455}},

        {"GetMode", {}, "m", "FM\n15000\n"},
        {"SetModeFm", {}, "M FM 0", "RPRT 0\n"},
        // Only the one filter the unit has, so that `m` tells what `M` accepted.
        {"SetModeFmOwnPassband", {}, "M FM 15000", "RPRT 0\n"},
        {"SetModeFmNarrowerPassband", {}, "M FM 12500", "RPRT -1\n"},
        {"SetModeFmPassbandOneOver", {}, "M FM 15001", "RPRT -1\n"},
        {"SetModeFmPassbandBelowKeep", {}, "M FM -2", "RPRT -1\n"},
        {"SetModeFmPassbandUnchanged", {}, "M FM -1", "RPRT 0\n"},
        {"SetModeUsb", {}, "M USB 2400", "RPRT -1\n"},
        {"SetModeLowerCase", {}, "M fm 0", "RPRT -1\n"},
        {"SetModePassbandNotWhole", {}, "M FM 2.5", "RPRT -1\n"},
        {"GetVfo", {}, "v", "VFOA\n"},
        {"SetVfoA", {}, "V VFOA", "RPRT 0\n"},
        {"SetVfoCurrent", {}, "V currVFO", "RPRT 0\n"},
        {"SetVfoMain", {}, "V Main", "RPRT 0\n"},
        {"SetVfoB", {}, "V VFOB", "RPRT -1\n"},
        {"SetVfoUnknown", {}, "V VFOX", "RPRT -1\n"},
        {"GetPtt", {}, "t", "0\n"},
        {"SetPttOff", {}, "T 0", "RPRT 0\n"},
        {"SetPttOn", {}, "T 1", "RPRT -11\n"},
        {"SetPttOnData", {}, "T 3", "RPRT -11\n"},
        {"SetPttNotANumber", {}, "T on", "RPRT -1\n"},
        {"GetSplit", {}, "s", "0\nVFOA\n"},
        {"SetSplitOff", {}, "S 0 VFOA", "RPRT 0\n"},
        {"SetSplitOffAnyTxVfo", {}, "S 0 VFOB", "RPRT 0\n"},
        {"SetSplitOn", {}, "S 1 VFOB", "RPRT -11\n"},
        {"SetSplitUnknownVfo", {}, "S 0 VFOX", "RPRT -1\n"},

        {"GetStep", {}, "n", "12500\n"},
        {"SetStep20", {}, "N 20000", "RPRT 0\n", {"SetStepHz 20000"}},
        {"SetStep12_5", {}, "N 12500", "RPRT 0\n", {"SetStepHz 12500"}},
        {"SetStepNoRaster", {}, "N 25000", "RPRT -1\n"},
        {"SetStepNoRasterWhileBusy", kBusy, "N 5000", "RPRT -1\n"},
        // The raster is the window's own, so it switches with the port closed too.
        {"SetStepPortClosed", kClosed, "N 20000", "RPRT 0\n", {"SetStepHz 20000"}},

        {"RecallMemory", {}, "E 3", "RPRT 0\n", {"RecallMemory 3"}},
        {"RecallFirstMemory", {}, "E 1", "RPRT 0\n", {"RecallMemory 1"}},
        {"RecallLastMemory", {}, "E 10", "RPRT 0\n", {"RecallMemory 10"}},
        {"RecallMemoryZero", {}, "E 0", "RPRT -1\n"},
        {"RecallMemoryEleven", {}, "E 11", "RPRT -1\n"},
        {"RecallMemoryNegative", {}, "E -3", "RPRT -1\n"},
        {"RecallMemoryPortClosed", kClosed, "E 3", "RPRT -20\n"},
        {"RecallMemoryUnitSilent",
         {.result = net::kRigTimeout},
         "E 3",
         "RPRT -5\n",
         {"RecallMemory 3"}},
        {"GetMemory", kSelected4, "e", "4\n"},
        {"GetMemoryAsTheClientWrites", kSelected4, "e ", "4\n"},
        {"GetMemoryNoneSelected", {}, "e", "RPRT -11\n"},
        {"ToVfo", kSelected4, "G TO_VFO", "RPRT 0\n", {"RecallMemory 4"}},
        {"ToVfoNoneSelected", {}, "G TO_VFO", "RPRT -11\n"},
        {"ToVfoPortClosed", {.connected = false, .selected = 4}, "G TO_VFO", "RPRT -20\n"},
        {"FromVfo", kSelected4, "G FROM_VFO", "RPRT 0\n", {"StoreMemory"}},
        {"FromVfoNoneSelected", {}, "G FROM_VFO", "RPRT -11\n"},
        {"FromVfoPortClosed", {.connected = false, .selected = 4}, "G FROM_VFO", "RPRT -20\n"},
        {"FromVfoUnitSaysError",
         {.selected = 4, .result = net::kRigRejected},
         "G FROM_VFO",
         "RPRT -9\n",
         {"StoreMemory"}},
        // Real operations the unit lacks, as Hamlib's own library answers them.
        {"VfoOpUp", kSelected4, "G UP", "RPRT -11\n"},
        {"VfoOpCopy", kSelected4, "G CPY", "RPRT -11\n"},
        {"VfoOpUnknown", kSelected4, "G SIDEWAYS", "RPRT -1\n"},

        {"Info", {}, "_", kInfo},
        {"InfoIdentificationUnknown",
         {.identification = QString()},
         "_",
         "Velmo Terminal " VELMO_VERSION_TEXT "\n"},
        {"InfoIdentificationStaysOnOneLine",
         {.identification = QStringLiteral("Velmo\r\n2.3")},
         "_",
         "Velmo Terminal " VELMO_VERSION_TEXT ", Velmo  2.3\n"},
        {"PowerStatus", {}, "\\get_powerstat", "1\n"},
        {"CheckVfo", {}, "\\chk_vfo", "0\n"},
        // rigctld follows the value with a report, and clients since Hamlib 4.6 wait for it.
        {"LockMode", {}, "\\get_lock_mode", "0\nRPRT 0\n"},
        {"SetLockModeTwo", {}, "\\set_lock_mode 2", "RPRT -1\n"},
        {"SetLockModeWord", {}, "\\set_lock_mode on", "RPRT -1\n"},
        {"SetLockModeNegative", {}, "\\set_lock_mode -1", "RPRT -1\n"},
        {"SetLockModeMissing", {}, "\\set_lock_mode", "RPRT -1\n"},
        {"SetLockModeExtra", {}, "\\set_lock_mode 1 1", "RPRT -1\n"},
        // No carrier detect on this unit, as Hamlib answers for a rig without one; gpredict
        // asks with the single byte 0x8b.
        {"Dcd", {}, "\\get_dcd", "RPRT -11\n"},
        {"DcdByte", {}, "\x8b", "RPRT -11\n"},
        {"DcdByteCrLf", {}, "\x8b\r", "RPRT -11\n"},
        {"DcdByteWithArgument", {}, "\x8b 1", "RPRT -1\n"},
        {"DcdByteInsideAWord", {}, "f\x8b", "RPRT -1\n"},
        {"DcdByteAsArgument", {}, "E \x8b", "RPRT -1\n"},
        {"Quit", {}, "q", "RPRT 0\n", {}, true},
        {"QuitUpperCase", {}, "Q", "RPRT 0\n", {}, true},
        {"QuitLongName", {}, "\\quit", "RPRT 0\n", {}, true},
        {"UnknownLetter", {}, "x", "RPRT -4\n"},
        {"UnknownLongName", {}, "\\get_level", "RPRT -4\n"},
        {"DumpCapsUnsupported", {}, "\\dump_caps", "RPRT -4\n"},
        {"StreamCapsProbe", {}, "+\\stream_caps", "RPRT -4\n"},
        {"LetterAsLongName", {}, "\\f", "RPRT -4\n"},
        {"BackslashAlone", {}, "\\", "RPRT -4\n"},
        {"LettersRunTogether", {}, "ff", "RPRT -4\n"},
        {"ArgumentWithoutBlank", {}, "F145500000", "RPRT -4\n"},
        {"CommandsAreCaseSensitive", {}, "\\GET_FREQ", "RPRT -4\n"},

        {"LongGetFreq", {}, "\\get_freq", "145500000\n"},
        {"LongSetFreq", kElsewhere, "\\set_freq 145500000", "RPRT 0\n", {kSet1455}},
        {"LongGetMode", {}, "\\get_mode", "FM\n15000\n"},
        {"LongSetMode", {}, "\\set_mode FM 0", "RPRT 0\n"},
        {"LongGetVfo", {}, "\\get_vfo", "VFOA\n"},
        {"LongSetVfo", {}, "\\set_vfo VFOA", "RPRT 0\n"},
        {"LongGetPtt", {}, "\\get_ptt", "0\n"},
        {"LongSetPtt", {}, "\\set_ptt 1", "RPRT -11\n"},
        {"LongGetSplit", {}, "\\get_split_vfo", "0\nVFOA\n"},
        {"LongSetSplit", {}, "\\set_split_vfo 0 VFOA", "RPRT 0\n"},
        {"LongGetStep", {}, "\\get_ts", "12500\n"},
        {"LongSetStep", {}, "\\set_ts 20000", "RPRT 0\n", {"SetStepHz 20000"}},
        {"LongGetMemory", kSelected4, "\\get_mem", "4\n"},
        {"LongSetMemory", {}, "\\set_mem 3", "RPRT 0\n", {"RecallMemory 3"}},
        {"LongVfoOp", kSelected4, "\\vfo_op FROM_VFO", "RPRT 0\n", {"StoreMemory"}},
        {"LongGetInfo", {}, "\\get_info", kInfo},
    }),
    CaseName);

// The prefix selects the separator: "+" gives line feeds, while ";", "|" and "," stand for
// themselves. A reply is the long command name with its arguments, then labelled values, then the
// report, so ";F 145500000" gives "set_freq: 145500000;RPRT 0" and a line feed, which ends the
// reply whatever the separator. A failing command keeps its head and drops the values. An unknown
// one has no head at all, just the report. Arguments are echoed as typed but joined by single
// blanks. The prefix must touch the command: "+ f" is refused with -4.
INSTANTIATE_TEST_SUITE_P(
    Extended, RigctlTable,
    ::testing::ValuesIn(std::vector<Case>{
        {"GetFreqPlus", {}, "+f", "get_freq:\nFrequency: 145500000\nRPRT 0\n"},
        {"GetFreqSemicolon", {}, ";f", "get_freq:;Frequency: 145500000;RPRT 0\n"},
        {"GetFreqBar", {}, "|f", "get_freq:|Frequency: 145500000|RPRT 0\n"},
        {"GetFreqComma", {}, ",f", "get_freq:,Frequency: 145500000,RPRT 0\n"},
        {"GetFreqLongName", {}, "+\\get_freq", "get_freq:\nFrequency: 145500000\nRPRT 0\n"},
        {"GetFreqError", kClosed, "+f", "get_freq:\nRPRT -20\n"},
        {"SetFreq", kElsewhere, "+F 145500000", "set_freq: 145500000\nRPRT 0\n", {kSet1455}},
        {"SetFreqSemicolon", kElsewhere, ";F 145500000", "set_freq: 145500000;RPRT 0\n", {kSet1455}},
        {"SetFreqEchoesAsSent",
         kElsewhere,
         "+F  145500000.000000",
         "set_freq: 145500000.000000\nRPRT 0\n",
         {kSet1455}},
        {"SetFreqOutOfBand", {}, "+F 147000000", "set_freq: 147000000\nRPRT -1\n"},
        {"SetFreqMissing", {}, "+F", "set_freq:\nRPRT -1\n"},
        {"GetMode", {}, "+m", "get_mode:\nMode: FM\nPassband: 15000\nRPRT 0\n"},
        {"GetModeBar", {}, "|m", "get_mode:|Mode: FM|Passband: 15000|RPRT 0\n"},
        {"SetMode", {}, "+M FM 0", "set_mode: FM 0\nRPRT 0\n"},
        {"SetModeMissingPassband", {}, "+M FM", "set_mode: FM\nRPRT -1\n"},
        {"GetVfo", {}, "+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
        {"SetVfo", {}, ";V VFOA", "set_vfo: VFOA;RPRT 0\n"},
        {"GetPtt", {}, "+t", "get_ptt:\nPTT: 0\nRPRT 0\n"},
        {"SetPttOn", {}, "+T 1", "set_ptt: 1\nRPRT -11\n"},
        {"GetSplit", {}, ",s", "get_split_vfo:,Split: 0,TX VFO: VFOA,RPRT 0\n"},
        {"SetSplit", {}, "+S 0 VFOA", "set_split_vfo: 0 VFOA\nRPRT 0\n"},
        {"GetStep", {}, "+n", "get_ts:\nTuning Step: 12500\nRPRT 0\n"},
        {"SetStep", {}, "+N 20000", "set_ts: 20000\nRPRT 0\n", {"SetStepHz 20000"}},
        {"GetMemory", kSelected4, "+e", "get_mem:\nMemory#: 4\nRPRT 0\n"},
        {"GetMemoryNoneSelected", {}, "+e", "get_mem:\nRPRT -11\n"},
        {"SetMemory", {}, "+E 3", "set_mem: 3\nRPRT 0\n", {"RecallMemory 3"}},
        {"VfoOp", kSelected4, "+G TO_VFO", "vfo_op: TO_VFO\nRPRT 0\n", {"RecallMemory 4"}},
        {"VfoOpUnknown", {}, "+G XYZ", "vfo_op: XYZ\nRPRT -1\n"},
        {"Info", {}, "+_", "get_info:\nInfo: " + kInfo + "RPRT 0\n"},
        {"PowerStatus", {}, "+\\get_powerstat", "get_powerstat:\nPower Status: 1\nRPRT 0\n"},
        {"PowerStatusSemicolon", {}, ";\\get_powerstat", "get_powerstat:;Power Status: 1;RPRT 0\n"},
        {"CheckVfo", {}, "+\\chk_vfo", "chk_vfo:\nChkVFO: 0\nRPRT 0\n"},
        {"LockMode", {}, "+\\get_lock_mode", "get_lock_mode:\nLocked: 0\nRPRT 0\n"},
        {"LockModeSemicolon", {}, ";\\get_lock_mode", "get_lock_mode:;Locked: 0;RPRT 0\n"},
        {"SetLockMode", {}, "+\\set_lock_mode 0", "set_lock_mode: 0\nRPRT 0\n"},
        {"Dcd", {}, "+\\get_dcd", "get_dcd:\nRPRT -11\n"},
        {"DcdByte", {}, "+\x8b", "get_dcd:\nRPRT -11\n"},
        {"Quit", {}, "+q", "quit:\nRPRT 0\n", {}, true},
        {"BusyGet", {.busy = true, .confirmed = std::nullopt}, "+f", "get_freq:\nRPRT -14\n"},
        {"PrefixAlone", {}, "+", "RPRT -4\n"},
        {"PrefixThenBlank", {}, "+ f", "RPRT -4\n"},
        {"OtherPunctuationIsNoPrefix", {}, "!f", "RPRT -4\n"},
        {"DoublePrefix", {}, "++f", "RPRT -4\n"},
    }),
    CaseName);

// Control and eight-bit bytes are refused with -1 before the command is looked up, which is why
// "\x8f" gives -1 where an unknown "x" gives -4; the byte 0x8b standing alone as a command is the
// exception. Blanks and tabs around a line and one final carriage return are dropped, but a second
// one counts as a bad byte. The literal in NulInNumber is cut after "\0" because the digits behind
// it would otherwise be read as part of the octal escape. A fraction may be any length: 400 nines
// round 145500000 up to 145500001.
INSTANTIATE_TEST_SUITE_P(BadInput, RigctlTable,
                         ::testing::ValuesIn(std::vector<Case>{
                             {"CrLf", {}, "f\r", "145500000\n"},
                             {"BlanksAround", {}, " \tf  \t", "145500000\n"},
                             {"SeveralBlanksBetween", kElsewhere, "F   145500000", "RPRT 0\n", {kSet1455}},
                             {"SecondCr", {}, "f\r\r", "RPRT -1\n"},
                             {"CrInside", {}, "F 1455\r00000", "RPRT -1\n"},
                             {"LfInside", {}, "f\nf", "RPRT -1\n"},
                             {"Nul", {}, "f\0"s, "RPRT -1\n"},
                             {"NulInNumber",
                              {},
                              "F 145\0"
                              "500000"s,
                              "RPRT -1\n"},
                             {"NulAlone", {}, "\0"s, "RPRT -1\n"},
                             {"EightBitCommand", {}, "\x8f", "RPRT -1\n"},
                             {"EightBitInNumber", {}, "F 145500000\xb0", "RPRT -1\n"},
                             {"Latin1Umlaut", {}, "E \xe4", "RPRT -1\n"},
                             {"Escape", {}, "\x1b[Af", "RPRT -1\n"},
                             {"Delete", {}, "f\x7f", "RPRT -1\n"},
                             {"FreqMissing", {}, "F", "RPRT -1\n"},
                             {"FreqExtra", {}, "F 145500000 VFOA", "RPRT -1\n"},
                             {"FreqNotANumber", {}, "F abc", "RPRT -1\n"},
                             {"FreqInf", {}, "F inf", "RPRT -1\n"},
                             {"FreqNan", {}, "F nan", "RPRT -1\n"},
                             {"FreqHuge", {}, "F 1e400", "RPRT -1\n"},
                             {"FreqExponent", {}, "F 1.455e8", "RPRT -1\n"},
                             {"FreqHex", {}, "F 0x8AC2F20", "RPRT -1\n"},
                             {"FreqNegative", {}, "F -145500000", "RPRT -1\n"},
                             {"FreqPlusSign", {}, "F +145500000", "RPRT -1\n"},
                             {"FreqComma", {}, "F 145500000,000000", "RPRT -1\n"},
                             {"FreqTwoPoints", {}, "F 145500000.0.0", "RPRT -1\n"},
                             {"FreqFractionOnly", {}, "F .5", "RPRT -1\n"},
                             {"FreqKiloHz", {}, "F 145500k", "RPRT -1\n"},
                             {"FreqOverlong", {}, "F 1" + std::string(400, '0'), "RPRT -1\n"},
                             {"FreqOverflowsInt64", {}, "F 18446744073709551761", "RPRT -1\n"},
                             {"FreqOverlongFraction",
                              kElsewhere,
                              "F 145500000." + std::string(400, '9'),
                              "RPRT 0\n",
                              {"SetFrequency 145500001"}},
                             {"GetWithArgument", {}, "f VFOA", "RPRT -1\n"},
                             {"MemoryMissing", {}, "E", "RPRT -1\n"},
                             {"MemoryExtra", {}, "E 3 4", "RPRT -1\n"},
                             {"MemoryNotANumber", {}, "E three", "RPRT -1\n"},
                             {"MemoryHuge", {}, "E 99999999999999999999", "RPRT -1\n"},
                             {"MemoryFraction", {}, "E 3.0", "RPRT -1\n"},
                             {"StepMissing", {}, "N", "RPRT -1\n"},
                             {"StepFraction", {}, "N 12500.0", "RPRT -1\n"},
                             {"VfoOpMissing", kSelected4, "G", "RPRT -1\n"},
                             {"VfoOpExtra", kSelected4, "G TO_VFO 3", "RPRT -1\n"},
                             {"ModeMissing", {}, "M", "RPRT -1\n"},
                             {"PttMissing", {}, "T", "RPRT -1\n"},
                             {"PttHuge", {}, "T 99999999999", "RPRT -1\n"},
                             {"SplitMissingVfo", {}, "S 0", "RPRT -1\n"},
                             {"QuitWithArgument", {}, "q now", "RPRT -1\n"},
                             {"OverlongCommand", {}, "\\" + std::string(5000, 'x'), "RPRT -4\n"},
                         }),
                         CaseName);

// Exactly what the block of the opening must say; the client reads it line by line.
const std::string kDumpState = "1\n"
                               "2\n"
                               "0\n"
                               "144000000.000000 146000000.000000 0x20 -1 -1 0x1 0x0\n"
                               "0 0 0 0 0 0 0\n"
                               "0 0 0 0 0 0 0\n"
                               "0x20 12500\n"
                               "0x20 20000\n"
                               "0 0\n"
                               "0x20 15000\n"
                               "0 0\n"
                               "0\n"
                               "0\n"
                               "0\n"
                               "0\n"
                               "\n"
                               "\n"
                               "0x0\n"
                               "0x0\n"
                               "0x0\n"
                               "0x0\n"
                               "0x0\n"
                               "0x0\n"
                               "vfo_ops=0xc\n"
                               "targetable_vfo=0x3\n"
                               "done\n";

// What Hamlib 4.5's client sends from opening to closing, for "rigctl -m 2 ... f".
TEST(RigctlProtocol, OpeningSequenceOfTheClient) {
    // The station is shared by the whole exchange, but the helper makes a new protocol for every
    // line, so these replies must not depend on anything the protocol remembers.
    FakeStation station;
    // The order is the client's. It asks for the frequency twice, and both answers must come from
    // the confirmed value.
    const std::vector<std::pair<std::string, std::string>> exchange = {
        {"\\chk_vfo", "0\n"}, {"\\dump_state", kDumpState}, {"v", "VFOA\n"},
        {"f", "145500000\n"}, {"f", "145500000\n"},         {"s", "0\nVFOA\n"},
        {"m", "FM\n15000\n"}, {"\\get_powerstat", "1\n"},   {"q", "RPRT 0\n"},
    };
    for (const auto& [line, expected] : exchange) {
        const net::RigctlReply reply = Answer(line, station);
        EXPECT_EQ(reply.text.toStdString(), expected) << line;
        // The goodbye is the one line here that may ask for the connection to be closed; closing
        // any earlier would cut the client off in its opening.
        EXPECT_EQ(reply.close, line == "q") << line;
    }
    // Opening and closing must leave the unit alone: a client that merely connects causes no
    // exchange. The calls are joined so that a failure names them.
    EXPECT_TRUE(station.calls.isEmpty()) << station.calls.join(u',').toStdString();
}

// Hamlib 4.6 to master open differently and ask for the power and the lock again before a
// mode change; master also probes for streaming after the block, and wants a refusal at once.
TEST(RigctlProtocol, OpeningAndModeChangeOfNewerClients) {
    FakeStation station;
    // One protocol object lives through the exchange, so the lock query and the mode change after
    // it see the same state.
    net::RigctlProtocol rigctl(station);
    // The streaming probe must be refused with a bare report, although its "+" asks for the
    // extended form. Near the end, 145512500 is one 12500 Hz step above the confirmed 145500000,
    // so F has to reach the station, and the last f must show the new value.
    const std::vector<std::pair<std::string, std::string>> exchange = {
        {"\\get_powerstat", "1\n"},
        {"\\chk_vfo", "0\n"},
        {"\\dump_state", kDumpState},
        {"+\\stream_caps", "RPRT -4\n"},
        {"v", "VFOA\n"},
        {"f", "145500000\n"},
        {"\\get_powerstat", "1\n"},
        {"\\get_lock_mode", "0\nRPRT 0\n"},
        {"M FM 0", "RPRT 0\n"},
        {"F 145512500.000000", "RPRT 0\n"},
        {"f", "145512500\n"},
    };
    for (const auto& [line, expected] : exchange)
        EXPECT_EQ(
            rigctl.Answer(QByteArrayView(line.data(), qsizetype(line.size()))).text.toStdString(),
            expected)
            << line;
    // The single entry proves two things: the mode change needed no exchange, and the f after F
    // was answered from the newly confirmed frequency without a "ReadFrequency".
    EXPECT_EQ(station.calls, QStringList{"SetFrequency 145512500"});
}

// gpredict's own client: VFO options it may not have, then the frequency padded to ten
// places ("F %10.0f").
TEST(RigctlProtocol, GpredictsCommands) {
    FakeStation station;
    net::RigctlProtocol rigctl(station);
    // An unknown name answers -4 whatever arguments follow it. A -1 would mean that the command
    // exists and its argument is bad.
    EXPECT_EQ(rigctl.Answer("\\set_vfo_opt 1").text, QByteArray("RPRT -4\n"));
    EXPECT_EQ(rigctl.Answer("\\chk_vfo").text, QByteArray("0\n"));
    // The number has nine digits, so padding to ten places puts a second blank after the F.
    // Splitting at every single blank would yield an empty argument and fail the command.
    EXPECT_EQ(rigctl.Answer("F  145512500").text, QByteArray("RPRT 0\n"));
    EXPECT_EQ(rigctl.Answer("f").text, QByteArray("145512500\n"));
    // One call for the F and none for the f, which is answered from the frequency just confirmed.
    EXPECT_EQ(station.calls, QStringList{"SetFrequency 145512500"});
}

// A client's lock holds for every later line until it is lifted: mode changes are then taken
// and ignored, whatever the mode.
TEST(RigctlProtocol, LockModeIsKeptAndMakesModeChangesNoOps) {
    FakeStation station;
    // The lock is kept in this object, so the whole exchange has to go through it; with the
    // one-line helper, the query after "set_lock_mode 1" would find the lock lifted.
    net::RigctlProtocol rigctl(station);
    // The same "M USB 2400" comes before, during and after the lock and answers -1, 0 and -1. The
    // order of checks shows in "M USB wide": the passband is parsed before the lock is consulted,
    // so it fails even when locked. A refused "set_lock_mode 2" must leave the lock at 1, and m
    // must still say FM, because the accepted changes were ignored and not stored.
    const std::vector<std::pair<const char*, const char*>> exchange = {
        {"M USB 2400", "RPRT -1\n"},
        {"\\set_lock_mode 1", "RPRT 0\n"},
        {"\\get_lock_mode", "1\nRPRT 0\n"},
        {"+\\get_lock_mode", "get_lock_mode:\nLocked: 1\nRPRT 0\n"},
        {"M USB 2400", "RPRT 0\n"},
        {"+M LSB 0", "set_mode: LSB 0\nRPRT 0\n"},
        {"M FM 0", "RPRT 0\n"},
        // A bad passband is a bad argument, locked or not; so is a bad lock.
        {"M USB wide", "RPRT -1\n"},
        {"\\set_lock_mode 2", "RPRT -1\n"},
        {"\\get_lock_mode", "1\nRPRT 0\n"},
        {"m", "FM\n15000\n"},
        {"\\set_lock_mode 0", "RPRT 0\n"},
        {"M USB 2400", "RPRT -1\n"},
        {"\\get_lock_mode", "0\nRPRT 0\n"},
    };
    // Plain C strings are enough here, as none of these lines contains a NUL byte.
    for (const auto& [line, expected] : exchange)
        EXPECT_EQ(rigctl.Answer(line).text, QByteArray(expected)) << line;
    // Neither the lock nor a mode change has anything to tell the unit, locked or not.
    EXPECT_TRUE(station.calls.isEmpty());
}

// The block has no labels, so the extended form just puts it between the head and the report. It
// already ends with a line feed, and no further separator may come before "RPRT".
TEST(RigctlProtocol, ExtendedDumpStateKeepsTheBlockBetweenHeadAndReport) {
    FakeStation station;
    EXPECT_EQ(Answer("+\\dump_state", station).text.toStdString(),
              "dump_state:\n" + kDumpState + "RPRT 0\n");
    std::string joined = kDumpState;
    // With ";" every line feed inside the block becomes the separator, those of its empty lines
    // included, so "done" is followed by ";RPRT 0". Only the line feed after the report remains.
    std::replace(joined.begin(), joined.end(), '\n', ';');
    EXPECT_EQ(Answer(";\\dump_state", station).text.toStdString(),
              "dump_state:;" + joined + "RPRT 0\n");
}

// A line counts as blank once blanks, tabs and one final carriage return are taken off. A report
// for it would be a reply the client did not ask for, and a client reading one reply per command
// would then be a reply behind.
TEST(RigctlProtocol, BlankLinesGetNoReply) {
    FakeStation station;
    for (const std::string& line : {""s, " "s, "\t \t"s, "\r"s, "  \r"s}) {
        const net::RigctlReply reply = Answer(line, station);
        EXPECT_TRUE(reply.text.isEmpty()) << '"' << line << '"';
        // An empty reply must not be taken for a goodbye: the connection stays open after a blank
        // line.
        EXPECT_FALSE(reply.close);
    }
    EXPECT_TRUE(station.calls.isEmpty());
}

// While the window is busy, everything that needs the unit or changes the window is refused
// before it reaches the station; what needs neither is answered as when idle.
TEST(RigctlProtocol, BusyRefusesUnitAndWindowCommandsAndAnswersReads) {
    // "F 145500000" asks for the channel that is already confirmed and would need no exchange when
    // idle. It is refused all the same, so busy is checked before the channels are compared.
    const std::vector<std::string> refused = {"F 145500000", "N 20000",    "E 3",
                                              "G TO_VFO",    "G FROM_VFO", "+E 3"};
    for (const std::string& line : refused) {
        FakeStation station;
        // A memory is selected so that the G commands cannot fail with -11 for want of one, which
        // would hide whether busy was noticed.
        Prepare(station, {.busy = true, .selected = 4});
        const std::string reply = Answer(line, station).text.toStdString();
        // Only the end is compared, because "+E 3" carries its head "set_mem: 3" before the
        // report.
        EXPECT_TRUE(reply.ends_with("RPRT -14\n")) << line << " -> " << reply;
        EXPECT_TRUE(station.calls.isEmpty()) << line;
    }
    // Without a confirmed frequency f would have to read the unit, so it belongs with the refused
    // commands; with one it is in the list of answered commands below.
    FakeStation unconfirmed;
    Prepare(unconfirmed, {.busy = true, .confirmed = std::nullopt});
    EXPECT_EQ(Answer("f", unconfirmed).text.toStdString(), "RPRT -14\n");
    EXPECT_TRUE(unconfirmed.calls.isEmpty());

    // No replies are written here: an idle station answering the same line supplies the expected
    // one. A command added to this list must therefore need neither the unit nor a change to the
    // window.
    const std::vector<std::string> answered = {
        // Reads.
        "f", "m", "v", "t", "s", "n", "e", "_", "+f", "\\chk_vfo", "\\get_powerstat",
        "\\get_lock_mode", "\\dump_state",
        // Sets that change nothing, and the goodbye.
        "M FM 0", "V VFOA", "T 0", "T 1", "S 0 VFOA", "q",
        // Lines that fail for a fault of their own.
        "G FROM_VFO x", "F 147000000", "N 5000", "E 11", "x"};
    for (const std::string& line : answered) {
        // The two stations differ in the busy flag alone, so any difference between the replies
        // comes from it. Both are new for each line, which keeps one line from affecting the next.
        FakeStation idle;
        FakeStation busy;
        Prepare(idle, {.selected = 4});
        Prepare(busy, {.busy = true, .selected = 4});
        const net::RigctlReply idleReply = Answer(line, idle);
        const net::RigctlReply busyReply = Answer(line, busy);
        EXPECT_EQ(busyReply.text, idleReply.text) << line;
        // Covers q, which must still end the connection while the window is busy.
        EXPECT_EQ(busyReply.close, idleReply.close) << line;
        // Equal replies are not enough: a command could give the right text and still have gone to
        // the unit in the middle of other work.
        EXPECT_TRUE(busy.calls.isEmpty()) << line;
    }
}

} // namespace
