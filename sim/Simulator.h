#pragma once

#include "sim/Board.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

// Ways the simulated board misbehaves; a fault applies to every command while it is set.
enum class Fault {
    None,
    Silent,   // never answers (the board does not act on the command either)
    Error,    // answers "ERROR" (without acting on the command)
    Overlong, // a line of 300 characters, then the normal reply
    SplitCr,  // a CR in the middle of every information line; a reply without one is
              // preceded by the line "V:Velmo<CR>Sim"
    AfterOk,  // the normal reply, then kAfterOkDelay later "M1:junk" and "OK" again
    Garbage,  // a line of 8-bit garbage first, and garbage at the end of every information
              // line; the closing line stays clean
    Hangup,   // the first half of the normal reply's bytes, then the line hangs up
    Babble,   // every command is answered with short lines (a GPS receiver's) that go on
              // until the fault is changed
    ListFlood,   // "L" is answered with memory lines that go on until the fault is changed;
                 // every other command as usual
    Unsolicited  // the normal replies, and between them a steady stream of lines nobody
                 // asked for (kUnsolicitedBytesPerSecond when the line is not paced)
};

// "none", "silent", "error", "overlong", "split-cr", "after-ok", "garbage", "hangup",
// "babble", "listflood", "unsolicited".
std::string_view FaultName(Fault fault);
std::optional<Fault> FaultFromName(std::string_view name);

// How long Fault::AfterOk waits, after the reply has left the line, before the extra lines.
inline constexpr std::chrono::milliseconds kAfterOkDelay{20};
// How fast Fault::Unsolicited sends on a line without pacing; a paced line is kept full.
inline constexpr long long kUnsolicitedBytesPerSecond = 1'000'000;
// The line that Fault::Babble repeats.
inline constexpr const char* kBabbleLine = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39";

// One piece of a scripted reply: once the previous piece has left the line, wait `pause`,
// then send `bytes` exactly as given.
struct ReplyPart {
    std::chrono::milliseconds pause{0};
    std::string bytes;
};

struct Options {
    std::string id = Board::kDefaultId;
    std::string frequency = Board::kDefaultFrequency;
    // 0 answers at once; otherwise every byte takes 10 / baud seconds on the line, both ways:
    // a reply starts once the command's CR would have arrived, and each of its bytes is
    // delivered when its frame would end.
    int baud = 0;
    Fault fault = Fault::None;
    // When set, a symbolic link kept pointing at the device while the simulator lives.
    // ({} spares designated initialisers g++ 12's missing-initializer warning.)
    std::string linkPath{};
    // Every received command line to standard error, with a time stamp.
    bool log = false;
};

// The control board at the far end of a pseudo-terminal. Clients open DevicePath() like a
// serial port; a thread of its own frames their command lines on CR and answers them, from
// a scripted reply, the reply hook or the Board (with the fault applied), in that order.
// The simulator keeps a raw slave descriptor open itself, so nothing is echoed or
// translated before a client has opened the line, and a client closing it does not hang
// it up. All members may be called from any thread.
class Simulator {
public:
    // Raw reply bytes for a command, or nothing to let the board answer.
    using ReplyHook = std::function<std::optional<std::string>(const std::string& command)>;

    // Throws std::invalid_argument for a bad frequency, std::system_error when no
    // pseudo-terminal can be had or the link cannot be made (also when a file that is no
    // symbolic link stands at the link path).
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The slave device, "/dev/pts/N"; after HangUp() the path of the line that is gone.
    std::string DevicePath() const;
    const std::string& LinkPath() const { return mOptions.linkPath; }
    // True from a hang-up (HangUp() or Fault::Hangup) until Restart().
    bool IsHungUp() const;

    // Wakes the simulator's thread, which starts or stops Fault::Unsolicited's stream.
    void SetFault(Fault fault) {
        mFault = fault;
        Wake();
    }
    Fault CurrentFault() const { return mFault; }
    // Takes effect with the next reply; 0 answers at once.
    void SetBaud(int baud) { mBaud = baud; }

    // Runs f on the board under the simulator's lock and returns what f returns.
    template <class F> decltype(auto) WithBoard(F&& f) {
        std::lock_guard lock(mBoardMutex);
        return std::forward<F>(f)(mBoard);
    }

    // Consulted for every command that no queued reply answers; an empty hook removes it.
    // It runs on the simulator's thread.
    void SetReplyHook(ReplyHook hook);
    // The next command, whatever it is, is answered with exactly these bytes (an empty text
    // answers nothing); each queued reply serves one command, in order, ahead of the hook,
    // the fault and the board.
    void QueueReply(std::string bytes);
    void QueueReply(std::vector<ReplyPart> parts);
    void ClearQueuedReplies();

    // Every command line received so far, without its CR, in order (empty lines included).
    std::vector<std::string> ReceivedLines() const;
    void ClearReceived();
    // True once at least `count` lines have been received, false after the timeout.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

    // Closes the line now: master and the simulator's own slave descriptor; the device goes
    // away, a client's descriptor reports hang-up. The link stays, dangling.
    void HangUp();
    // A fresh pseudo-terminal with a new path (the link re-pointed to it); closes the
    // current line first when it is still open.
    void Restart();

private:
    using Clock = std::chrono::steady_clock;
    struct Pty {
        int master = -1;
        int slave = -1;
        std::string path;
    };

    static Pty OpenPty();
    static void ClosePty(Pty& pty);
    void PointLink(const std::string& target);
    void RemoveLink() noexcept;

    void Serve();
    void ReadCommands();
    void Answer(const std::string& command, Clock::time_point heardAt);
    std::vector<ReplyPart> ReplyFor(const std::string& command, bool& hangUp);
    bool SendParts(const std::vector<ReplyPart>& parts, Clock::time_point notBefore);
    bool SendBytes(std::string_view bytes, Clock::time_point notBefore);
    // Sends lines, one after another, for as long as the fault stays as it is.
    void SendEndlessly(Fault fault, const std::function<std::string(long long)>& line,
                       Clock::time_point notBefore);
    // Fault::Unsolicited's stream: what is due by now; the time of the next piece.
    Clock::time_point SendUnsolicited();
    Clock::time_point WireFreeAt(int baud) const;
    bool WaitUntil(Clock::time_point deadline, bool untilWritable = false);
    bool WaitUntilClientHasRead();
    void CloseLine();
    void OpenFreshLine();

    void Wake();
    void RunRequests();
    void RunOnServiceThread(const std::function<void()>& work);
    void Log(const std::string& command) const;

    const Options mOptions;
    std::atomic<Fault> mFault;
    std::atomic<int> mBaud;

    std::mutex mBoardMutex;
    Board mBoard;

    // Guards mPath, mHungUp, mHook, mQueued and mRequests.
    mutable std::mutex mMutex;
    std::string mPath;
    bool mHungUp = false;
    ReplyHook mHook;
    std::deque<std::vector<ReplyPart>> mQueued;
    std::deque<std::function<void()>> mRequests;

    mutable std::mutex mReceivedMutex;
    mutable std::condition_variable mReceivedChanged;
    std::vector<std::string> mReceived;

    // Owned by the service thread once it runs.
    Pty mLine;
    std::string mLinkTarget;
    std::string mPending;
    // Counts line changes, so a reply in progress notices that its line went away.
    unsigned mGeneration = 0;
    // Pacing: the bytes sent since the line last fell idle, and when that was; and when the
    // last byte received would have finished arriving on a real line.
    Clock::time_point mWireStart;
    long long mWireBytes = 0;
    int mWireBaud = 0;
    Clock::time_point mHeardUntil;
    Clock::time_point mUnsolicitedDue;

    int mWakeRead = -1;
    int mWakeWrite = -1;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

} // namespace sim
