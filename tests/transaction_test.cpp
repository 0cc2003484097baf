/*
 * Drives SendeBefehl through a TComPort against the simulated board and checks what an exchange
 * leaves behind: its result, the captured text, the panel, the lamps and the messages. The fixture
 * opens the port on the simulator's device and presets panel and capture, so that untouched values
 * can be told from changed ones. A test queues its reply or sets a fault first, because the send
 * returns only when the exchange is over. Further tests check the Windows-1252 conversion in both
 * directions and count the pauses of WaitForCharacter without relying on timing.
 */
#include "device/CharacterWait.h"
#include "device/SendeBefehl.h"
#include "platform/TComPort.h"
#include "platform/Windows1252.h"
#include "sim/Simulator.h"
#include "support/RecordingView.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A short wait for a silent board keeps the suite quick; the meaning of the limit stays.
constexpr int kShortPolls = 150;

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.SetPort(QString::fromStdString(sim.DevicePath()));
        port.Open();
        view.panel1 = QStringLiteral("previous");
    }

    bool Send(const QString& command, const QString& selector = QString()) {
        return SendeBefehl(port, view, command, selector, capture, kShortPolls);
    }

    // Declared before the port and so destroyed after it: the device outlasts the port that has it
    // open.
    sim::Simulator sim;
    TComPort port;
    RecordingView view;
    // Starts non-empty: a refused command leaves this text alone, while an exchange that captures
    // nothing empties it.
    QString capture = QStringLiteral("caller's text");
};

struct ReplyCase {
    const char* name;
    // A std::string, since a reply may hold a zero byte, at which a C string would end.
    std::string reply;
    const char* command;
    const char* selector;
    bool result;
    QString capture;
    QString panel1;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyTable : public TransactionTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTable, EndsAndCapturesAsTheBoardAnswered) {
    const ReplyCase& c = GetParam();
    sim.QueueReply(c.reply);
    EXPECT_EQ(Send(QLatin1String(c.command), QLatin1String(c.selector)), c.result);
    EXPECT_EQ(capture, c.capture);
    EXPECT_EQ(view.panel1, c.panel1);
    // No row may raise a message; even a wait that runs out ends silently.
    EXPECT_TRUE(view.messages.isEmpty()) << view.messages.join(QLatin1Char('|')).toStdString();
}

const QString kOk = QStringLiteral("OK");
const QString kErr = QStringLiteral("ERR");
const QString kPrevious = QStringLiteral("previous");

// CR is dropped wherever it stands and LF ends a line, so O CR K LF closes like OK. Selector V
// captures the text behind the colon. F also drops the point and sets a comma before the last
// digit, so 144.0125 becomes 144012,5, while a lone 5 shows on both sides of the comma. ALLES and
// the command L keep each line with LF CR after it, the closing line included. The row with a zero
// byte passes its length, 10: four data bytes, CR LF, then OK CR LF.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTable,
    ::testing::Values(
        ReplyCase{"Ok", "OK\r\n", "F144.0125", "", true, "", kOk},
        ReplyCase{"Error", "ERROR\r\n", "F147.0000", "", false, "", kErr},
        ReplyCase{"LfAlone", "OK\n", "R1", "", true, "", kOk},
        ReplyCase{"CrInsideClosingLine", "O\rK\n", "W2", "", true, "", kOk},
        // Neither is a closing line, so the exchange waits on and runs out.
        ReplyCase{"LowerCaseOk", "ok\r\n", "R1", "", false, "", kPrevious},
        ReplyCase{"OkWithBlank", "OK \r\n", "R1", "", false, "", kPrevious},
        ReplyCase{"ErrorLowerCase", "error\r\n", "R1", "", false, "", kPrevious},
        ReplyCase{"IdLine", "X:1\r\nV:Velmo 2.3\r\nF:145.5000\r\nOK\r\n", "I", "V", true,
                  "Velmo 2.3", kOk},
        ReplyCase{"LastIdLineWins", "V:a\r\nV:b\r\nOK\r\n", "I", "V", true, "b", kOk},
        ReplyCase{"NoIdLine", "X:1\r\nOK\r\n", "I", "V", true, "", kOk},
        ReplyCase{"IdCaseSensitive", "v:a\r\nOK\r\n", "I", "V", true, "", kOk},
        ReplyCase{"Frequency", "V:x\r\nF:144.0125\r\nOK\r\n", "I", "F", true, "144012,5", kOk},
        ReplyCase{"ShortFrequency", "F:5\r\nOK\r\n", "I", "F", true, "5,5", kOk},
        ReplyCase{"EmptyFrequency", "F:\r\nOK\r\n", "I", "F", true, ",", kOk},
        ReplyCase{"LowerCaseSelector", "F:144.0200\r\nOK\r\n", "i", "f", true, "144020,0", kOk},
        ReplyCase{"AllLines", "X\r\nOK\r\n", "I", "ALLES", true, "X\n\rOK\n\r", kOk},
        ReplyCase{"EmptyLine", "\r\nOK\r\n", "I", "ALLES", true, "\n\rOK\n\r", kOk},
        ReplyCase{"AllLinesOnError", "X\r\nERROR\r\n", "I", "ALLES", false, "X\n\rERROR\n\r", kErr},
        ReplyCase{"MemoryList", "M1:144.0125\r\nM10:146.0000\r\nOK\r\n", "L", "", true,
                  "M1:144.0125\n\rM10:146.0000\n\rOK\n\r", kOk},
        ReplyCase{"MemoryListWithSelector", "M1:a\r\nOK\r\n", "L", "X", true, "M1:a\n\rOK\n\r",
                  kOk},
        ReplyCase{"NothingCapturedForTune", "F:144.0000\r\nOK\r\n", "F144.0000", "F", true, "",
                  kOk},
        // Every byte is one character, none lost or merged.
        ReplyCase{"EightBitBytes", std::string("\xE4\x00\xFF\x80\r\nOK\r\n", 10), "L", "", true,
                  QStringLiteral("ä") + QChar(0) + QStringLiteral("ÿ€\n\rOK\n\r"), kOk},
        ReplyCase{"Line255", std::string(255, 'a') + "\r\nOK\r\n", "L", "", true,
                  QString(255, QLatin1Char('a')) + "\n\rOK\n\r", kOk},
        ReplyCase{"CrDoesNotCount", std::string(255, 'a') + "\r\r\r\nOK\r\n", "L", "", true,
                  QString(255, QLatin1Char('a')) + "\n\rOK\n\r", kOk}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(TransactionTest, SendsTheCommandUpperCasedWithCrAndNeverTheSelector) {
    sim.QueueReply("OK\r\n");
    ASSERT_TRUE(Send(QStringLiteral("i"), QStringLiteral("alles")));
    ASSERT_TRUE(sim.WaitForReceived(1, 1s));
    EXPECT_EQ(sim.ReceivedLines(), std::vector<std::string>{"I"});
    // Only a to z change.
    sim.QueueReply("OK\r\n");
    ASSERT_TRUE(Send(QStringLiteral("fä1.x")));
    // The count runs from the start of the test, so the second command waits for 2.
    ASSERT_TRUE(sim.WaitForReceived(2, 1s));
    // The literal is split because a hex escape takes in every hex digit that follows, and the 1
    // is one.
    EXPECT_EQ(sim.ReceivedLines().back(), "F\xE4"
                                          "1.X");
}

TEST_F(TransactionTest, LampsAreDarkAfterAnAnsweredCommand) {
    sim.QueueReply("OK\r\n");
    ASSERT_TRUE(Send(QStringLiteral("I")));
    EXPECT_FALSE(view.lamps[1]);
    EXPECT_FALSE(view.lamps[2]);
}

TEST_F(TransactionTest, Line256EndsTheExchangeWithAMessage) {
    // One character more than the longest line the table above accepts. The OK queued behind it no
    // longer decides the result.
    sim.QueueReply(std::string(256, 'b') + "\r\nOK\r\n");
    EXPECT_FALSE(Send(QStringLiteral("L")));
    EXPECT_EQ(view.messages, QStringList{QStringLiteral("Fehler, Datenstring ungültig!")});
    EXPECT_EQ(view.panel1, kErr);
    // The emptied line is still captured.
    EXPECT_EQ(capture, QStringLiteral("\n\r"));
    EXPECT_FALSE(view.lamps[1]);
    EXPECT_FALSE(view.lamps[2]);
}

TEST_F(TransactionTest, LinesAfterOkNeverReachTheNextExchange) {
    sim.QueueReply({{0ms, "OK\r\n"}, {30ms, "M1:junk\r\nOK\r\n"}});
    ASSERT_TRUE(Send(QStringLiteral("R1")));
    // The first exchange ends on the OK at 0 ms and the junk follows 30 ms later. The sleep lets
    // it reach the port, where it would be read as the start of the second answer if the next send
    // did not discard it.
    std::this_thread::sleep_for(80ms);
    sim.QueueReply("M2:x\r\nOK\r\n");
    ASSERT_TRUE(Send(QStringLiteral("L")));
    EXPECT_EQ(capture, QStringLiteral("M2:x\n\rOK\n\r"));
}

TEST_F(TransactionTest, ClosedPortShowsItsMessageAndTouchesNothing) {
    port.Close();
    // Counting starts here, so only the refused send could raise the number.
    view.lampChanges = 0;
    EXPECT_FALSE(Send(QStringLiteral("I"), QStringLiteral("V")));
    EXPECT_EQ(view.messages, QStringList{QStringLiteral("COM Port ist nicht connected!")});
    EXPECT_EQ(capture, QStringLiteral("caller's text"));
    EXPECT_EQ(view.lampChanges, 0);
    EXPECT_EQ(view.panel1, kPrevious);
}

TEST_F(TransactionTest, SilentBoardFailsWithLampsLitAndPanelUnchanged) {
    sim.SetFault(sim::Fault::Silent);
    EXPECT_FALSE(Send(QStringLiteral("I"), QStringLiteral("V")));
    // The lamps stay lit when the wait runs out, whereas an answered command leaves them dark.
    EXPECT_TRUE(view.lamps[1]);
    EXPECT_TRUE(view.lamps[2]);
    EXPECT_EQ(view.panel1, kPrevious);
    EXPECT_TRUE(view.messages.isEmpty());
    // The next exchange starts clean.
    sim.SetFault(sim::Fault::None);
    EXPECT_TRUE(Send(QStringLiteral("I"), QStringLiteral("V")));
    EXPECT_EQ(view.panel1, kOk);
}

TEST_F(TransactionTest, WaitRunsOutWithinTheLastLineToo) {
    // A reply cut off before its line end: the wait for the next character runs out.
    sim.QueueReply("OK");
    // The two characters alone do not close the exchange, as only LF makes a line of them.
    EXPECT_FALSE(Send(QStringLiteral("I")));
    EXPECT_EQ(view.panel1, kPrevious);
}

// A line that is gone does not heal: the port closes as Disconnect would close it, without
// touching the modem lines of a device that is gone.
TEST_F(TransactionTest, HangUpMidReplyRaisesAndClosesThePort) {
    sim.SetFault(sim::Fault::Hangup);
    // The order in this list is part of the check: the close handler runs first, then OnLost with
    // the same text that the exception carries.
    QStringList closes;
    port.OnAfterClose = [&] { closes << QStringLiteral("closed"); };
    port.OnLost = [&](const QString& text) { closes << text; };
    try {
        Send(QStringLiteral("I"), QStringLiteral("ALLES"));
        // Reached only if the send returns without throwing, which is the failure here.
        ADD_FAILURE() << "no error";
    } catch (const EComPort& e) {
        ASSERT_EQ(closes.size(), 2);
        EXPECT_EQ(closes[1], QString::fromStdString(e.what()));
    }
    EXPECT_EQ(view.panel1, kPrevious);
    EXPECT_FALSE(port.Connected());
    // A second close must neither throw nor call the handlers again, so the count stays at 2.
    EXPECT_NO_THROW(port.Close());
    EXPECT_EQ(closes.size(), 2);
    // And once the device is back, so does connecting.
    sim.Restart();
    sim.SetFault(sim::Fault::None);
    // The path is asked for again, since the restarted simulator need not have the same device.
    port.SetPort(QString::fromStdString(sim.DevicePath()));
    port.Open();
    EXPECT_TRUE(Send(QStringLiteral("I"), QStringLiteral("V")));
}

TEST_F(TransactionTest, GarbageAndSplitLinesStillEndOnOk) {
    sim.SetFault(sim::Fault::Garbage);
    EXPECT_TRUE(Send(QStringLiteral("I"), QStringLiteral("ALLES")));
    sim.SetFault(sim::Fault::SplitCr);
    EXPECT_TRUE(Send(QStringLiteral("I"), QStringLiteral("V")));
    // Checked after the V exchange alone, since ALLES puts LF CR after each line and so brings CRs
    // of its own.
    EXPECT_FALSE(capture.contains(QLatin1Char('\r')));
}

// The line's 8-bit code is Windows-1252, the code page of the board's classic host.
TEST_F(TransactionTest, BytesFromTheLineReadAsWindows1252) {
    struct Row {
        unsigned char byte;
        char16_t character;
    };
    // Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in the code page and must come back
    // as the control character of the same number.
    constexpr Row table[] = {
        {0x00, u'\0'}, {0x41, u'A'}, {0x7F, 0x7F}, {0x80, u'€'}, {0x81, 0x81}, {0x82, u'‚'},
        {0x84, u'„'},  {0x8A, u'Š'}, {0x8D, 0x8D}, {0x8E, u'Ž'}, {0x8F, 0x8F}, {0x90, 0x90},
        {0x93, u'“'},  {0x96, u'–'}, {0x99, u'™'}, {0x9D, 0x9D}, {0x9F, u'Ÿ'}, {0xA0, 0xA0},
        {0xA4, u'¤'},  {0xB5, u'µ'}, {0xC4, u'Ä'}, {0xDF, u'ß'}, {0xE4, u'ä'}, {0xFF, u'ÿ'},
    };
    std::string reply;
    for (const Row& row : table)
        reply += static_cast<char>(row.byte);
    sim.QueueReply(reply + "\r\nOK\r\n");
    ASSERT_TRUE(Send(QStringLiteral("L")));
    // The 24 rows give 24 characters; 6 more are LF CR after the line, then OK with its own LF CR.
    ASSERT_EQ(capture.size(), std::size(table) + 6);
    for (std::size_t i = 0; i < std::size(table); ++i) {
        // The cast to int prints the byte as a number; an unsigned char would print as a
        // character.
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(table[i].byte));
        EXPECT_EQ(capture.at(i).unicode(), table[i].character);
    }
}

// Every byte that may stand in a line comes back as the same byte, read and then written.
TEST_F(TransactionTest, EveryByteOfALineSurvivesReadingAndWriting) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        // CR and LF belong to the framing. The 254 bytes left stay just under the 255 that a line
        // may hold.
        if (b != '\r' && b != '\n')
            bytes += static_cast<char>(b);
    }
    sim.QueueReply(bytes + "\r\nOK\r\n");
    ASSERT_TRUE(Send(QStringLiteral("L")));
    // Takes the text up to the first LF, without it, which cuts off the closing OK as well.
    const QString line = capture.first(capture.indexOf(QLatin1Char('\n')));
    ASSERT_EQ(line.size(), 254);
    sim.QueueReply("OK\r\n");
    // The command is upper-cased first, so its letters are left out.
    QString command = line;
    command.remove(QRegularExpression(QStringLiteral("[a-z]")));
    ASSERT_TRUE(Send(command));
    ASSERT_TRUE(sim.WaitForReceived(2, 1s));
    std::string expected = bytes;
    // The same 26 letters leave the expected bytes, so 228 remain to compare.
    std::erase_if(expected, [](char c) { return c >= 'a' && c <= 'z'; });
    EXPECT_EQ(sim.ReceivedLines().back(), expected);
}

TEST(LineCode, AllBytesRoundTripAndForeignCharactersBecomeQuestionMarks) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const QString text = DecodeWindows1252(all);
    // One character for each byte. The way back works only if the bytes without a character of
    // their own decode to distinct values too.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(EncodeWindows1252(text), all);
    // No byte stands for these: a C1 control the code page uses otherwise, Greek, an emoji
    // (one character in two code units).
    EXPECT_EQ(EncodeWindows1252(u"a\u0080b\u03A9c\U0001F600d"), QByteArray("a?b?c?d"));
    EXPECT_EQ(EncodeWindows1252(u"€äŸ"), QByteArray("\x80\xE4\x9F"));
}

// The character wait counted pause by pause. The board's answer is made to arrive at a chosen
// moment: before the wait starts, or inside a chosen pause, which returns only once the byte
// is in the port. No timing decides the outcome.
struct WaitCase {
    const char* name;
    int allowedPauses;
    int arrivesInPause; // 0: before the wait; -1: never
    bool result;
    // Includes the pause in which the byte arrives.
    int pausesTaken;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class CharacterWaitTable : public TransactionTest, public ::testing::WithParamInterface<WaitCase> {
protected:
    // Has the board answer one byte and returns once the port holds it.
    void DeliverByte() {
        sim.QueueReply("A");
        // The board answers a line it receives, so one must be sent before the queued byte comes.
        port.WriteStr(QStringLiteral("X\r"));
        for (int i = 0; i < 5000 && port.InputCount() == 0; ++i)
            port.WaitForInput(1);
        // A failed ASSERT ends only this helper; the calling test goes on to its own checks.
        ASSERT_GT(port.InputCount(), 0) << "the board's byte never arrived";
    }
};

TEST_P(CharacterWaitTable, CountsPausesExactly) {
    const WaitCase& c = GetParam();
    if (c.arrivesInPause == 0)
        DeliverByte();
    int pauses = 0;
    // This callback is the pause itself, so delivering inside it fixes the arrival between two
    // looks at the port.
    const bool result = WaitForCharacter(port, c.allowedPauses, [&] {
        ++pauses;
        if (pauses == c.arrivesInPause)
            DeliverByte();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(pauses, c.pausesTaken);
}

// A byte that arrives in pause k of n is found only if k is less than n. With 3 allowed, arrival
// in pause 2 succeeds after 2 pauses, but arrival in pause 3 fails, because the wait gives up
// after its last pause without another look.
INSTANTIATE_TEST_SUITE_P(
    Pauses, CharacterWaitTable,
    ::testing::Values(WaitCase{"WaitingBeforeNeedsNoPause", 1, 0, true, 0},
                      WaitCase{"ArrivingInTheOnlyPauseIsTooLate", 1, 1, false, 1},
                      WaitCase{"ArrivingInTheFirstOfTwoPausesIsInTime", 2, 1, true, 1},
                      WaitCase{"ArrivingInThePauseBeforeTheLastIsInTime", 3, 2, true, 2},
                      WaitCase{"ArrivingInTheLastPauseIsTooLate", 3, 3, false, 3},
                      WaitCase{"NeverArrivingTakesEveryPause", 3, -1, false, 3},
                      WaitCase{"NoPauseAllowedFailsAtOnce", 0, -1, false, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

} // namespace
