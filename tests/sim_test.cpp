/*
 * Tests a simulated serial board at three levels: the board model called directly with command
 * strings, the simulator reached through its pseudo-terminal, and the built program run as a child
 * process. In the simulator tests a Client opens the device path the simulator reports, so the
 * simulator has to exist first. Commands go out ended by a carriage return, and ReadUntil gathers
 * the answer until a condition given by the test holds. Lines then checks the CR LF framing and
 * splits the reply. Tests that provoke odd answers do so through faults, a reply hook or queued
 * replies, and often switch back afterwards to show that normal service resumes.
 */
#include "sim/Board.h"
#include "sim/Simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child gets
// the environment of the test.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using sim::Board;
using sim::Fault;
using sim::Simulator;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using Clock = std::chrono::steady_clock;

// The reply lines of a board reply, without their CR LF.
std::vector<std::string> Lines(const std::string& reply) {
    // After the loop `start` is one past the last CR LF, so it equals the size only if nothing
    // trails it. For "V:x\r\nOK\r\n" it goes 0, 5, 9, and the size is 9. An empty reply gives no
    // lines and passes the check.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = reply.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(reply.substr(start, end - start));
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so only compiles
    // in void functions.
    EXPECT_EQ(start, reply.size()) << "reply does not end with CR LF: " << reply;
    return lines;
}

// The closing word must be a whole line, either all of the data or preceded by a line feed.
// "V:x\r\nOK\r\n" qualifies because index 9 - 4 - 1 = 4 holds '\n', while "M1:OK\r\n" does not.
// The size tests come first so that neither subtraction can wrap below zero.
bool EndsWithClosingLine(const std::string& data) {
    for (const std::string closing : {"OK\r\n", "ERROR\r\n"})
        if (data.size() >= closing.size() &&
            data.compare(data.size() - closing.size(), closing.size(), closing) == 0 &&
            (data.size() == closing.size() || data[data.size() - closing.size() - 1] == '\n'))
            return true;
    return false;
}

// The host's end of the line: the slave device opened and set raw, as a serial program does.
class Client {
public:
    // A failed open leaves mFd at -1, which tests see through IsOpen. O_NOCTTY keeps the device
    // from becoming the controlling terminal of the test process, and O_CLOEXEC keeps the
    // descriptor out of programs it starts.
    explicit Client(const std::string& path) {
        mFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (mFd < 0)
            return;
        termios settings{};
        tcgetattr(mFd, &settings);
        // Raw mode turns off echo, line buffering and CR/LF translation. With echo left on, the
        // terminal would send the board's replies back to the simulator as if they were commands,
        // and translation would alter the bytes the tests compare.
        cfmakeraw(&settings);
        tcsetattr(mFd, TCSANOW, &settings);
    }
    ~Client() {
        if (mFd >= 0)
            close(mFd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool IsOpen() const { return mFd >= 0; }
    int Fd() const { return mFd; }

    void Send(const std::string& bytes) {
        // A short write counts as a failure. The ASSERT leaves only this function, so a calling
        // test carries on and fails at its next check.
        ASSERT_EQ(write(mFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `done` holds for what has arrived, the line fails or the timeout runs out.
    template <class Done> std::string ReadUntil(Done done, std::chrono::milliseconds timeout) {
        // Bytes that arrive in the same read as the awaited ones are returned too, since nothing
        // is kept back for the next call. On a timeout or a failed line the caller gets whatever
        // came so far, possibly an empty string.
        std::string data;
        const auto deadline = Clock::now() + timeout;
        while (!done(data)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                break;
            pollfd fd{mFd, POLLIN, 0};
            // The cast above drops fractions of a millisecond, so one is added to avoid waking
            // just before the deadline. With 1.6 ms left, `left` is 1 and poll waits up to 2 ms. A
            // timeout or an interrupted poll goes round again, where the deadline is checked.
            if (poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char buffer[512];
            const ssize_t length = read(mFd, buffer, sizeof buffer);
            // poll also reports a hangup, though it was not asked for, so a closed line gets here
            // and shows as end of file or as a read error.
            if (length <= 0) {
                mFailed = true;
                break;
            }
            data.append(buffer, static_cast<std::size_t>(length));
        }
        return data;
    }
    std::string ReadReply(std::chrono::milliseconds timeout = 2000ms) {
        return ReadUntil(EndsWithClosingLine, timeout);
    }
    // Everything that arrives within the time.
    std::string ReadFor(std::chrono::milliseconds time) {
        // The condition is never met, so on a working line this takes the full time; it returns
        // early only when the line fails.
        return ReadUntil([](const std::string&) { return false; }, time);
    }
    // With no closing line in the answer, this returns what arrived within the default two
    // seconds. Tests that expect such answers use Send with ReadUntil or ReadFor instead.
    std::string Exchange(const std::string& command) {
        Send(command + "\r");
        return ReadReply();
    }
    // True once a read has reported end of file or an error.
    bool Failed() const { return mFailed; }

private:
    int mFd = -1;
    // Stays set once a read has failed. A plain timeout does not set it, which lets tests tell a
    // silent line from a closed one.
    bool mFailed = false;
};

// The process id keeps test processes that run at the same time from using each other's paths.
std::string TemporaryPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("velmo-sim-test-" + std::to_string(getpid()) + "-" + name))
        .string();
}

bool IsSymlinkTo(const std::string& link, const std::string& target) {
    char buffer[PATH_MAX];
    // readlink does not add a terminating NUL, so the string is built from the returned length. A
    // missing path or one that is not a symbolic link gives -1, and thus false.
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    return length >= 0 && std::string(buffer, static_cast<std::size_t>(length)) == target;
}

bool Exists(const std::string& path) {
    // lstat looks at the link itself, so a dangling link still counts as existing. With stat, a
    // link left behind after its device had gone would look as if it had been removed.
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// --- the board model ---

TEST(Board, InformationHoldsOneIdentificationAndOneFrequencyLineThenOk) {
    Board board;
    const auto lines = Lines(board.Handle("I"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "OK");
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("V:", 0) == 0; }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("F:", 0) == 0; }),
              1);
    EXPECT_THAT(lines, testing::Contains("V:Velmo-Sim 1.0"));
    EXPECT_THAT(lines, testing::Contains("F:145.5000"));
}

TEST(Board, IdentificationAndFrequencyComeFromTheConstructor) {
    Board board("Testboard 2", "144.0125");
    EXPECT_THAT(Lines(board.Handle("I")), testing::IsSupersetOf({"V:Testboard 2", "F:144.0125"}));
    EXPECT_THROW(Board("x", "147.0000"), std::invalid_argument);
}

TEST(Board, MemoryListHoldsTenDistinctChannelsOfTheBand) {
    Board board;
    const auto lines = Lines(board.Handle("L"));
    // Ten memory lines and the closing OK.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.back(), "OK");
    std::set<int> channels;
    for (int n = 1; n <= 10; ++n) {
        const std::string prefix = "M" + std::to_string(n) + ":";
        const std::string& line = lines[static_cast<std::size_t>(n - 1)];
        ASSERT_THAT(line, StartsWith(prefix));
        EXPECT_EQ(line.find(' '), std::string::npos) << line;
        const auto units = Board::ParseFrequency(line.substr(prefix.size()));
        ASSERT_TRUE(units) << line;
        // Units of 100 Hz: 12.5 kHz is 125 units, 20 kHz is 200.
        const int offset = *units - Board::kBandStart;
        // Either channel raster will do. An offset of 250 fits the first, 400 the second, 15000
        // both, and 130 neither.
        EXPECT_TRUE(offset % 125 == 0 || offset % 200 == 0) << line;
        // The set drops duplicates, so ten entries at the end mean that no two memories share a
        // frequency.
        channels.insert(*units);
        EXPECT_EQ(line.substr(prefix.size()), board.Memory(n));
    }
    EXPECT_EQ(channels.size(), 10u);
}

TEST(Board, TunesWithinTheBandOnly) {
    Board board;
    for (const std::string good : {"F144.0000", "F146.0000", "F144.0125", "F145.0200"}) {
        EXPECT_EQ(board.Handle(good), "OK\r\n") << good;
        EXPECT_EQ(board.Frequency(), good.substr(1));
    }
    // A refused command must leave the tuning alone, so the last good frequency, 145.0200, has to
    // survive each of these. They cover one step beyond either band edge, too few and too many
    // decimals, a wrong separator, a space, a letter, a missing number, a lower-case command and a
    // sign in place of a digit.
    for (const std::string bad : {"F143.9999", "F146.0001", "F145.5", "F145.50000", "F145,5000",
                                  "F 145.5000", "F145.500x", "F", "f145.5000", "F+45.5000"}) {
        EXPECT_EQ(board.Handle(bad), "ERROR\r\n") << bad;
        EXPECT_EQ(board.Frequency(), "145.0200") << bad;
    }
}

TEST(Board, StoredFrequencyIsRecalled) {
    Board board;
    EXPECT_EQ(board.Handle("F144.0125"), "OK\r\n");
    EXPECT_EQ(board.Handle("W10"), "OK\r\n");
    EXPECT_EQ(board.Memory(10), "144.0125");
    EXPECT_THAT(Lines(board.Handle("L")), testing::Contains("M10:144.0125"));
    // Tuning away before the recall makes R10's effect visible; otherwise 144.0125 would still be
    // set from the first command.
    EXPECT_EQ(board.Handle("F145.9875"), "OK\r\n");
    EXPECT_EQ(board.Handle("R10"), "OK\r\n");
    EXPECT_EQ(board.Frequency(), "144.0125");
    EXPECT_EQ(board.Handle("R1"), "OK\r\n");
    EXPECT_EQ(board.Frequency(), board.Memory(1));
}

TEST(Board, MemoryNumbersOutsideOneToTenAreErrors) {
    Board board;
    // R01 is refused for its leading zero although its value is in range, so the digits have to
    // match exactly and not just parse to a valid number.
    for (const std::string bad : {"R0", "R11", "R01", "R", "R 1", "W0", "W11", "W", "W-1", "Rx"})
        EXPECT_EQ(board.Handle(bad), "ERROR\r\n") << bad;
    EXPECT_EQ(board.Frequency(), "145.5000");
}

TEST(Board, UnknownEmptyAndLowerCaseCommandsAreErrors) {
    Board board;
    for (const std::string bad : {"", "X", "i", "l", "I ", "LL", " I", "IV"})
        EXPECT_EQ(board.Handle(bad), "ERROR\r\n") << '"' << bad << '"';
}

TEST(Board, MemoryContentIsTheBoardsOwn) {
    Board board;
    // SetMemory accepts text that is no frequency, and the list shows it unchanged. Only recalling
    // it fails, because the board cannot tune to it. A memory number outside 1 to 10 throws
    // instead.
    board.SetMemory(4, "A B");
    EXPECT_THAT(Lines(board.Handle("L")), testing::Contains("M4:A B"));
    EXPECT_EQ(board.Handle("R4"), "ERROR\r\n");
    EXPECT_THROW(board.Memory(11), std::out_of_range);
    EXPECT_THROW(board.SetMemory(0, "x"), std::out_of_range);
}

TEST(Board, FaultNamesRoundTrip) {
    // Two faults sharing a name would break the round trip for one of them. It would hold for any
    // spelling, though, so one name is checked literally below, along with the fact that case
    // matters.
    for (Fault fault : {Fault::None, Fault::Silent, Fault::Error, Fault::Overlong, Fault::SplitCr,
                        Fault::AfterOk, Fault::Garbage, Fault::Hangup, Fault::Babble,
                        Fault::ListFlood, Fault::Unsolicited})
        EXPECT_EQ(sim::FaultFromName(sim::FaultName(fault)), fault);
    EXPECT_EQ(sim::FaultFromName("split-cr"), Fault::SplitCr);
    EXPECT_EQ(sim::FaultFromName("Silent"), std::nullopt);
}

// --- the simulator over a real pseudo-terminal ---

TEST(Simulator, AnswersOverThePseudoTerminal) {
    Simulator simulator;
    EXPECT_THAT(simulator.DevicePath(), StartsWith("/dev/"));
    Client client(simulator.DevicePath());
    ASSERT_TRUE(client.IsOpen());
    const std::string reply = client.Exchange("I");
    EXPECT_THAT(Lines(reply), testing::IsSupersetOf({"V:Velmo-Sim 1.0", "F:145.5000", "OK"}));
    EXPECT_THAT(simulator.ReceivedLines(), ElementsAre("I"));
}

TEST(Simulator, OptionsSetIdentificationAndFrequency) {
    Simulator simulator({.id = "Bench 7", .frequency = "144.0200"});
    Client client(simulator.DevicePath());
    EXPECT_THAT(Lines(client.Exchange("I")), testing::IsSupersetOf({"V:Bench 7", "F:144.0200"}));
    EXPECT_THROW(Simulator({.frequency = "143.0000"}), std::invalid_argument);
}

TEST(Simulator, FramesCommandsOnCarriageReturnAndIgnoresLineFeeds) {
    Simulator simulator;
    Client client(simulator.DevicePath());
    client.Send("F144.");
    // Half a command must draw no answer; it is held until the carriage return arrives with the
    // rest.
    EXPECT_EQ(client.ReadFor(100ms), "");
    client.Send("0125\r");
    EXPECT_EQ(client.ReadReply(), "OK\r\n");
    client.Send("\nI\n\r");
    EXPECT_THAT(client.ReadReply(), HasSubstr("F:144.0125\r\n"));
    client.Send("\r");
    EXPECT_EQ(client.ReadReply(), "ERROR\r\n");
    EXPECT_THAT(simulator.ReceivedLines(), ElementsAre("F144.0125", "I", ""));
}

TEST(Simulator, AnswersCommandsInTheOrderTheyCame) {
    Simulator simulator;
    Client client(simulator.DevicePath());
    client.Send("F145.0000\rW3\rF146.0000\rR3\rI\r");
    const std::string replies = client.ReadUntil(
        [](const std::string& d) {
            return d.find("F:") != std::string::npos && EndsWithClosingLine(d);
        },
        2000ms);
    EXPECT_THAT(replies, StartsWith("OK\r\nOK\r\nOK\r\nOK\r\nV:"));
    // Proves the order of execution: memory 3 was written before the move to 146.0000 and recalled
    // after it. Any other order of W3, F146.0000 and R3 would not end on 145.0000 by way of the
    // memory.
    EXPECT_THAT(replies, HasSubstr("F:145.0000\r\n"));
    EXPECT_THAT(simulator.ReceivedLines(), ElementsAre("F145.0000", "W3", "F146.0000", "R3", "I"));
    simulator.ClearReceived();
    EXPECT_TRUE(simulator.ReceivedLines().empty());
}

TEST(Simulator, BoardIsReachableFromTheTest) {
    Simulator simulator;
    simulator.WithBoard([](Board& board) {
        board.SetId("Other");
        board.SetFrequency("144.5000");
        board.SetMemory(2, "145.0125");
    });
    Client client(simulator.DevicePath());
    EXPECT_THAT(Lines(client.Exchange("I")), testing::IsSupersetOf({"V:Other", "F:144.5000"}));
    EXPECT_THAT(Lines(client.Exchange("L")), testing::Contains("M2:145.0125"));
    EXPECT_EQ(client.Exchange("F145.2500"), "OK\r\n");
    EXPECT_EQ(simulator.WithBoard([](Board& board) { return board.Frequency(); }), "145.2500");
}

TEST(Simulator, ReplyHookAnswersWithRawBytes) {
    Simulator simulator;
    // A string from the hook is sent byte for byte with no CR LF added, while nullopt passes the
    // command on to the board.
    simulator.SetReplyHook([](const std::string& command) -> std::optional<std::string> {
        if (command == "I")
            return std::string("O\rK\n");
        return std::nullopt;
    });
    Client client(simulator.DevicePath());
    client.Send("I\r");
    // These bytes contain no valid closing line, so the test waits for their number; ReadReply
    // would run into its timeout.
    EXPECT_EQ(client.ReadUntil([](const std::string& d) { return d.size() >= 4; }, 2000ms),
              "O\rK\n");
    EXPECT_EQ(client.Exchange("F144.0125"), "OK\r\n");
    simulator.SetReplyHook(nullptr);
    EXPECT_THAT(client.Exchange("I"), HasSubstr("V:Velmo-Sim 1.0"));
}

TEST(Simulator, QueuedRepliesServeOneCommandEachAheadOfTheHook) {
    Simulator simulator;
    simulator.SetReplyHook([](const std::string&) { return std::optional<std::string>("hook\n"); });
    simulator.QueueReply(std::string(255, 'a') + "\n" + std::string(256, 'b') + "\n");
    // Each piece has its own delay, so the second line follows the first after a pause.
    simulator.QueueReply({{0ms, "F:5\r\n"}, {150ms, "OK\r\n"}});
    // The explicit length is needed because the literal begins with a NUL, at which the string
    // would otherwise end.
    simulator.QueueReply(std::string("\x00\xff", 2));
    Client client(simulator.DevicePath());

    client.Send("I\r");
    // 255 + 1 + 256 + 1 = 513 bytes.
    const std::string longLines =
        client.ReadUntil([](const std::string& d) { return d.size() >= 513; }, 2000ms);
    EXPECT_EQ(longLines, std::string(255, 'a') + "\n" + std::string(256, 'b') + "\n");

    client.Send("I\r");
    const auto start = Clock::now();
    EXPECT_EQ(client.ReadUntil([](const std::string& d) { return d.size() >= 5; }, 2000ms),
              "F:5\r\n");
    EXPECT_EQ(client.ReadReply(), "OK\r\n");
    // The clock starts only after the command was sent, so part of the 150 ms may already have
    // passed by then; hence the slightly lower bound.
    EXPECT_GE(Clock::now() - start, 140ms);

    client.Send("L\r");
    EXPECT_EQ(client.ReadUntil([](const std::string& d) { return d.size() >= 2; }, 2000ms),
              std::string("\x00\xff", 2));
    // Three replies were queued and three commands have used them, so this fourth one falls
    // through to the hook.
    client.Send("L\r");
    EXPECT_EQ(client.ReadUntil([](const std::string& d) { return d.size() >= 5; }, 2000ms),
              "hook\n");
}

TEST(Simulator, EmptyQueuedReplyAnswersNothing) {
    Simulator simulator;
    simulator.QueueReply("");
    Client client(simulator.DevicePath());
    client.Send("I\r");
    EXPECT_EQ(client.ReadFor(200ms), "");
    // Shows that the command did arrive and was left unanswered, rather than lost on the way. The
    // empty reply still used up its place in the queue, so the next command reaches the board.
    EXPECT_TRUE(simulator.WaitForReceived(1, 1s));
    EXPECT_EQ(client.Exchange("F144.0000"), "OK\r\n");
}

TEST(Simulator, SilentFaultAnswersNothingAndLeavesTheBoardAlone) {
    Simulator simulator({.fault = Fault::Silent});
    Client client(simulator.DevicePath());
    client.Send("F144.0125\r");
    EXPECT_EQ(client.ReadFor(300ms), "");
    EXPECT_TRUE(simulator.WaitForReceived(1, 1s));
    // The command was recorded but not carried out: the board still has its default frequency.
    EXPECT_EQ(simulator.WithBoard([](Board& b) { return b.Frequency(); }), "145.5000");
    simulator.SetFault(Fault::None);
    EXPECT_EQ(client.Exchange("F144.0125"), "OK\r\n");
}

TEST(Simulator, ErrorFaultAnswersError) {
    Simulator simulator({.fault = Fault::Error});
    EXPECT_EQ(simulator.CurrentFault(), Fault::Error);
    Client client(simulator.DevicePath());
    EXPECT_EQ(client.Exchange("I"), "ERROR\r\n");
    EXPECT_EQ(client.Exchange("F144.0125"), "ERROR\r\n");
    // The board is not tuned either, so ERROR is sent in place of handling the command and not
    // after it.
    EXPECT_EQ(simulator.WithBoard([](Board& b) { return b.Frequency(); }), "145.5000");
}

TEST(Simulator, OverlongFaultSendsA300CharacterLineFirst) {
    Simulator simulator({.fault = Fault::Overlong});
    Client client(simulator.DevicePath());
    const auto lines = Lines(client.Exchange("F144.0125"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 300u);
    EXPECT_EQ(lines[1], "OK");
}

TEST(Simulator, SplitCrFaultPutsACarriageReturnInsideInformationLines) {
    Simulator simulator({.fault = Fault::SplitCr});
    Client client(simulator.DevicePath());
    const std::string reply = client.Exchange("I");
    // With the carriage returns taken out, the normal text must reappear. Since the untouched
    // reply lacks the intact identification, one of them must lie inside it.
    std::string withoutCr = reply;
    std::erase(withoutCr, '\r');
    EXPECT_THAT(withoutCr, StartsWith("V:Velmo-Sim 1.0\nF:145.5000\n"));
    EXPECT_THAT(reply, testing::Not(HasSubstr("V:Velmo-Sim 1.0")));
    EXPECT_THAT(reply, EndsWith("\nOK\r\n"));
    // A tuning reply has no information lines to split, so a split line is put in front of its OK.
    EXPECT_EQ(client.Exchange("F144.0125"), "V:Velmo\rSim\r\nOK\r\n");
}

TEST(Simulator, AfterOkFaultSendsLinesAfterTheClosingLine) {
    Simulator simulator({.fault = Fault::AfterOk});
    Client client(simulator.DevicePath());
    client.Send("F144.0125\r");
    EXPECT_EQ(client.ReadReply(), "OK\r\n");
    // The first ReadReply has to stop at the first OK, so the late lines must not arrive along
    // with it. The simulator's delay may begin before this clock does, which is why only half of
    // it is required.
    const auto closed = Clock::now();
    EXPECT_EQ(client.ReadReply(), "M1:junk\r\nOK\r\n");
    EXPECT_GE(Clock::now() - closed, sim::kAfterOkDelay / 2);
}

TEST(Simulator, GarbageFaultSendsEightBitBytesButEndsWithOk) {
    Simulator simulator({.fault = Fault::Garbage});
    Client client(simulator.DevicePath());
    const std::string reply = client.Exchange("I");
    // std::string searches its full length, so the NUL in the reply does not hide the bytes after
    // it.
    EXPECT_NE(reply.find('\0'), std::string::npos);
    EXPECT_NE(reply.find('\xff'), std::string::npos);
    EXPECT_NE(reply.find('\x80'), std::string::npos);
    EXPECT_THAT(reply, EndsWith("\r\nOK\r\n"));
    EXPECT_THAT(reply, HasSubstr("V:Velmo-Sim 1.0"));
}

// The hostile modes go on until the fault is changed; then the board answers as before.
TEST(Simulator, BabbleAndListFloodGoOnUntilTheFaultChanges) {
    struct Row {
        Fault fault;
        const char* command;
        const char* line;
    };
    for (const Row& row : {Row{Fault::Babble, "F144.0125", sim::kBabbleLine},
                           Row{Fault::ListFlood, "L", "M1:145.5000"}}) {
        SCOPED_TRACE(std::string(sim::FaultName(row.fault)));
        Simulator simulator({.fault = row.fault});
        Client client(simulator.DevicePath());
        // Sent without Exchange, which would look for a closing line that the flood does not
        // contain.
        client.Send(std::string(row.command) + "\r");
        // Far more than any reply, and no closing line in it.
        const std::string flood =
            client.ReadUntil([](const std::string& data) { return data.size() > 100'000; }, 5s);
        // Tells reaching the size apart from running out of the five seconds.
        EXPECT_GT(flood.size(), 100'000u);
        EXPECT_THAT(flood, StartsWith(std::string(row.line) + "\r\n"));
        EXPECT_THAT(flood, testing::Not(HasSubstr("OK\r\n")));
        simulator.SetFault(Fault::None);
        // Flood already in the terminal's buffers must be read off first, or it would appear in
        // front of the OK expected below.
        client.ReadFor(200ms);
        EXPECT_EQ(client.Exchange("F144.0000"), "OK\r\n");
    }
    // A list flood leaves the other commands alone.
    Simulator simulator({.fault = Fault::ListFlood});
    Client client(simulator.DevicePath());
    EXPECT_EQ(client.Exchange("F144.0125"), "OK\r\n");
}

TEST(Simulator, UnsolicitedFaultSendsWithoutACommandAndStillAnswers) {
    Simulator simulator({.fault = Fault::Unsolicited});
    Client client(simulator.DevicePath());
    // No command has been sent yet, so these bytes come from the simulator on its own.
    const std::string unasked = client.ReadFor(200ms);
    EXPECT_GT(unasked.size(), 10'000u);
    EXPECT_TRUE(simulator.ReceivedLines().empty());
    client.Send("F144.0125\r");
    // The reply is a line of its own among the stream, which goes on right after it.
    const auto answered = [](const std::string& data) {
        return data.rfind("OK\r\n", 0) == 0 || data.find("\nOK\r\n") != std::string::npos;
    };
    // ReadUntil also returns on a timeout, so the condition is checked once more on the result.
    EXPECT_TRUE(answered(client.ReadUntil(answered, 2s)));
    simulator.SetFault(Fault::None);
    // The first read takes what was still buffered; the second then shows that the stream has
    // stopped.
    client.ReadFor(100ms);
    EXPECT_EQ(client.ReadFor(200ms), "");
}

TEST(Simulator, HangupFaultSendsPartOfTheReplyThenHangsUp) {
    Simulator simulator({.fault = Fault::Hangup});
    const std::string firstPath = simulator.DevicePath();
    Client client(firstPath);
    client.Send("I\r");
    // Ends as soon as the line closes, which sets the flag checked by Failed.
    const std::string part = client.ReadFor(1500ms);
    EXPECT_THAT(part, StartsWith("V:Velmo-Sim 1.0\r\n"));
    EXPECT_THAT(part, testing::Not(HasSubstr("OK")));
    EXPECT_TRUE(client.Failed());
    EXPECT_TRUE(simulator.IsHungUp());

    // The fault is cleared before the restart so that the command on the new line is not answered
    // with another hangup.
    simulator.SetFault(Fault::None);
    simulator.Restart();
    EXPECT_FALSE(simulator.IsHungUp());
    EXPECT_NE(simulator.DevicePath(), firstPath);
    Client again(simulator.DevicePath());
    EXPECT_THAT(again.Exchange("I"), EndsWith("OK\r\n"));
}

TEST(Simulator, HangUpClosesTheLineAndRestartOpensANewOne) {
    const std::string link = TemporaryPath("hangup-link");
    Simulator simulator({.linkPath = link});
    const std::string firstPath = simulator.DevicePath();
    Client client(firstPath);
    EXPECT_THAT(client.Exchange("I"), EndsWith("OK\r\n"));

    simulator.HangUp();
    EXPECT_TRUE(simulator.IsHungUp());
    pollfd fd{client.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 1000), 1);
    // POLLHUP is reported without being requested. The read below may give end of file or an
    // error, and both count as a closed line.
    EXPECT_TRUE(fd.revents & POLLHUP);
    char byte;
    EXPECT_LE(read(client.Fd(), &byte, 1), 0);

    simulator.Restart();
    const std::string secondPath = simulator.DevicePath();
    EXPECT_NE(secondPath, firstPath);
    // Restart has to move the link to the new device, so programs that open the link find the
    // current line.
    EXPECT_TRUE(IsSymlinkTo(link, secondPath));
    Client again(secondPath);
    EXPECT_THAT(again.Exchange("I"), EndsWith("OK\r\n"));
}

TEST(Simulator, RestartWhileOpenReplacesTheLine) {
    Simulator simulator;
    const std::string firstPath = simulator.DevicePath();
    simulator.Restart();
    EXPECT_NE(simulator.DevicePath(), firstPath);
    Client client(simulator.DevicePath());
    EXPECT_THAT(client.Exchange("I"), EndsWith("OK\r\n"));
}

TEST(Simulator, KeepsTheLinkWhileItLives) {
    const std::string link = TemporaryPath("link");
    // Clears a leftover from an earlier run, since create_symlink throws if the path exists. The
    // dangling link made next stands for a stale one, which the simulator has to replace.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/nonexistent", link);
    {
        Simulator simulator({.linkPath = link});
        EXPECT_EQ(simulator.LinkPath(), link);
        EXPECT_TRUE(IsSymlinkTo(link, simulator.DevicePath()));
        Client client(link);
        EXPECT_THAT(client.Exchange("I"), EndsWith("OK\r\n"));
    }
    // Both objects are gone by now, the client first, and the simulator must have taken its link
    // with it.
    EXPECT_FALSE(Exists(link));
}

TEST(Simulator, RefusesToReplaceAFileWithTheLink) {
    const std::string file = TemporaryPath("plain-file");
    std::FILE* stream = std::fopen(file.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    // Only a symbolic link may be replaced. For an ordinary file construction throws, and the file
    // must still be there afterwards.
    EXPECT_THROW(Simulator({.linkPath = file}), std::system_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    std::filesystem::remove(file);
}

TEST(Simulator, PacedReplyTakesAboutItsWireTime) {
    constexpr int kBaud = 4800;
    Simulator simulator({.baud = kBaud});
    // Both ways: the command with its CR, then the reply.
    const std::size_t bytes = 2 + Board().Handle("L").size();
    // Ten bits on the wire for each byte, times 1,000,000 microseconds in a second. 120 bytes at
    // 4800 baud, for example, come to 250,000 microseconds.
    const auto wireTime = std::chrono::microseconds(bytes * 10'000'000 / kBaud);
    Client client(simulator.DevicePath());
    const auto start = Clock::now();
    const std::string reply = client.Exchange("L");
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(reply.size(), bytes - 2);
    EXPECT_GE(elapsed, wireTime * 9 / 10);

    // A baud rate of 0 turns pacing off, so the same exchange must now take less than the wire
    // time.
    simulator.SetBaud(0);
    const auto unpacedStart = Clock::now();
    EXPECT_THAT(client.Exchange("L"), EndsWith("OK\r\n"));
    EXPECT_LT(Clock::now() - unpacedStart, wireTime);
}

// --- the program ---

TEST(VelmoSimProgram, ServesItsDeviceAndLinkUntilTerminated) {
    const std::string link = TemporaryPath("program-link");
    std::filesystem::remove(link);
    int output[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on standard
    // output does not inherit the flag, so that one stays open.
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string program = VELMO_SIM_PATH;
    std::vector<std::string> arguments = {program, "--link", link, "--id", "Program Test"};
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn. The array has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that exits early gives end of file here;
    // otherwise the loop would wait out its five seconds.
    close(output[1]);

    std::string firstLine;
    const auto deadline = Clock::now() + 5s;
    // The path may arrive in pieces, so reading goes on to the first line feed. Polling in steps
    // of 100 ms keeps the deadline in view.
    while (firstLine.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd fd{output[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t length = read(output[0], buffer, sizeof buffer);
        if (length <= 0)
            break;
        firstLine.append(buffer, static_cast<std::size_t>(length));
    }
    ASSERT_NE(firstLine.find('\n'), std::string::npos) << firstLine;
    const std::string path = firstLine.substr(0, firstLine.find('\n'));
    EXPECT_THAT(path, StartsWith("/dev/"));
    // The link must already be in place when the path is printed, so a caller may use either as
    // soon as it has read the line.
    EXPECT_TRUE(IsSymlinkTo(link, path));
    {
        Client client(link);
        ASSERT_TRUE(client.IsOpen());
        const std::string reply = client.Exchange("I");
        EXPECT_THAT(reply, HasSubstr("V:Program Test\r\n"));
        EXPECT_THAT(reply, EndsWith("\r\nOK\r\n"));
    }

    // The program has to handle SIGTERM and exit by itself with status 0. The signal's default
    // action would kill it, WIFEXITED would be false and the link would stay behind.
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Kept open until the child has ended, so that anything it still prints does not hit a pipe
    // without a reader.
    close(output[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists(link));
}

TEST(VelmoSimProgram, RejectsBadArguments) {
    for (const std::string bad :
         {"--fault=nonsense", "--baud=fast", "--frequency=143.0000", "--what"}) {
        const std::string command = std::string(VELMO_SIM_PATH) + " " + bad + " 2>/dev/null";
        // system runs the command through a shell and returns a wait status, which needs the
        // macros below. Exit code 2 is the program's own answer to bad arguments; a shell that
        // cannot find the program gives 127.
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << bad;
        EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
    }
}

} // namespace
