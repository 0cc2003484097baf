/*
 * Plays the control board on a pseudo-terminal, with optional pacing to a baud rate and with
 * deliberate faults. A service thread in Serve polls the terminal and a wake-up pipe, ReadCommands
 * cuts the bytes into commands, and Answer records each one and sends its reply. Other threads
 * hand line changes to that thread and wait, so the descriptors change only there while it runs.
 * mGeneration counts those changes: as waiting can itself run such a request, code compares the
 * count before it touches the line again.
 */
#include "sim/Simulator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <future>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace sim {

namespace {

using namespace std::chrono_literals;

// Both lookups below search this table, so a new fault needs a row here and a higher count.
constexpr std::array<std::pair<Fault, std::string_view>, 11> kFaultNames = {{
    {Fault::None, "none"},
    {Fault::Silent, "silent"},
    {Fault::Error, "error"},
    {Fault::Overlong, "overlong"},
    {Fault::SplitCr, "split-cr"},
    {Fault::AfterOk, "after-ok"},
    {Fault::Garbage, "garbage"},
    {Fault::Hangup, "hangup"},
    {Fault::Babble, "babble"},
    {Fault::ListFlood, "listflood"},
    {Fault::Unsolicited, "unsolicited"},
}};
// Fault::Unsolicited sends this many lines at a time on a line without pacing.
constexpr int kUnsolicitedLinesAtATime = 64;
const std::string kUnsolicitedLine = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394";

// A byte takes ten bit times on the wire. Divided by the baud rate this gives its duration:
// 1,041,666 ns at 9600 baud.
constexpr long long kNanosecondsPerTenBits = 10'000'000'000LL;
constexpr std::size_t kOverlongLength = 300;
const std::string kLineEnd = "\r\n";
// Given with its length, because a plain C string would end at the zero byte in front.
const std::string kGarbage("\x00\x80\xA7\xC3\x28\xFE\xFF", 7);

// The default reads errno at the call. Callers that clean up first save it and pass it in, since
// closing a descriptor can change it.
std::system_error SystemError(const std::string& what, int error = errno) {
    return std::system_error(error, std::generic_category(), what);
}

// The lines of a board reply without their CR LF; the board ends every line so.
std::vector<std::string> SplitLines(const std::string& reply) {
    // Text after the last CR LF is dropped.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = reply.find(kLineEnd, start)) != std::string::npos;
         start = end + kLineEnd.size())
        lines.push_back(reply.substr(start, end - start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string reply;
    for (const std::string& line : lines)
        reply += line + kLineEnd;
    return reply;
}

// Every line but the closing one is an information line.
std::string WithCrInsideLines(const std::string& reply) {
    std::vector<std::string> lines = SplitLines(reply);
    // A reply of just "OK" or "ERROR" has no information line, so one is put in front. Otherwise
    // the CR goes into the middle: "F:145.5000" breaks after "F:145".
    if (lines.size() <= 1)
        lines.insert(lines.begin(), "V:Velmo\rSim");
    else
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            lines[i].insert(lines[i].size() / 2, 1, '\r');
    return JoinLines(lines);
}

std::string WithGarbage(const std::string& reply) {
    std::vector<std::string> lines = SplitLines(reply);
    // The closing line stays untouched, so the client can still find the end of the reply.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        lines[i] += kGarbage;
    lines.insert(lines.begin(), kGarbage);
    return JoinLines(lines);
}

std::string Printable(const std::string& text) {
    std::string printable;
    for (unsigned char c : text) {
        // Backslash and quote are escaped too, so that the quoted text in the log can be read in
        // one way only.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            printable += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            printable += escape;
        }
    }
    return printable;
}

} // namespace

std::string_view FaultName(Fault fault) {
    for (const auto& [value, name] : kFaultNames)
        if (value == fault)
            return name;
    return "none";
}

std::optional<Fault> FaultFromName(std::string_view name) {
    for (const auto& [value, text] : kFaultNames)
        if (text == name)
            return value;
    return std::nullopt;
}

Simulator::Simulator(Options options)
    : mOptions(std::move(options)), mFault(mOptions.fault), mBaud(mOptions.baud),
      mBoard(mOptions.id, mOptions.frequency) {
    int wake[2];
    // Neither end blocks: draining the pipe stops when it is empty, and waking cannot stall on a
    // full one.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError("cannot create the simulator's wake-up pipe");
    mWakeRead = wake[0];
    mWakeWrite = wake[1];
    // A constructor that throws gets no destructor call, so everything opened so far is closed
    // here.
    try {
        mLine = OpenPty();
        mPath = mLine.path;
        if (!mOptions.linkPath.empty())
            PointLink(mLine.path);
    } catch (...) {
        ClosePty(mLine);
        close(mWakeRead);
        close(mWakeWrite);
        throw;
    }
    // Started last, when everything the thread uses is in place; until here no lock is needed.
    mThread = std::thread([this] { Serve(); });
}

Simulator::~Simulator() {
    // The flag comes before the wake-up; the other way round the thread could wake, miss the flag
    // and sleep again. The descriptors are closed only once the thread has ended.
    mStopping = true;
    Wake();
    if (mThread.joinable())
        mThread.join();
    ClosePty(mLine);
    RemoveLink();
    close(mWakeRead);
    close(mWakeWrite);
}

// Returns a copy under the lock, because a restart replaces the path from the service thread.
std::string Simulator::DevicePath() const {
    std::lock_guard lock(mMutex);
    return mPath;
}

bool Simulator::IsHungUp() const {
    std::lock_guard lock(mMutex);
    return mHungUp;
}

void Simulator::SetReplyHook(ReplyHook hook) {
    std::lock_guard lock(mMutex);
    mHook = std::move(hook);
}

void Simulator::QueueReply(std::string bytes) {
    QueueReply({ReplyPart{0ms, std::move(bytes)}});
}

// One entry answers one command, its parts sent in turn. An entry without parts leaves the command
// unanswered.
void Simulator::QueueReply(std::vector<ReplyPart> parts) {
    std::lock_guard lock(mMutex);
    mQueued.push_back(std::move(parts));
}

void Simulator::ClearQueuedReplies() {
    std::lock_guard lock(mMutex);
    mQueued.clear();
}

std::vector<std::string> Simulator::ReceivedLines() const {
    std::lock_guard lock(mReceivedMutex);
    return mReceived;
}

void Simulator::ClearReceived() {
    std::lock_guard lock(mReceivedMutex);
    mReceived.clear();
}

// Counts lines received before the call too, and returns false when the time runs out with fewer
// than count.
bool Simulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mReceivedMutex);
    return mReceivedChanged.wait_for(lock, timeout, [&] { return mReceived.size() >= count; });
}

void Simulator::HangUp() {
    // Returns once the line is closed, so the caller can rely on the hang-up having happened.
    RunOnServiceThread([this] { CloseLine(); });
}

void Simulator::Restart() {
    // An error in opening the new line is thrown to the caller of Restart, not on the service
    // thread.
    RunOnServiceThread([this] { OpenFreshLine(); });
}

Simulator::Pty Simulator::OpenPty() {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0)
        throw SystemError("cannot open a pseudo-terminal");
    char name[PATH_MAX];
    // The slave side has to be granted and unlocked before it can be opened by its name.
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
        ptsname_r(pty.master, name, sizeof name) != 0) {
        const int error = errno;
        ClosePty(pty);
        throw SystemError("cannot unlock the pseudo-terminal", error);
    }
    pty.path = name;
    // Our own slave descriptor keeps the terminal alive while no client has it open. Without it,
    // reading the master would fail whenever a client closes.
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (pty.slave < 0 || tcgetattr(pty.slave, &settings) != 0) {
        const int error = errno;
        ClosePty(pty);
        throw SystemError("cannot open " + std::string(name), error);
    }
    // Raw mode turns off echo and the translation of line ends. With echo on, our replies would
    // come back to us as commands.
    cfmakeraw(&settings);
    // The master must not block, so that a full buffer shows up as EAGAIN in SendBytes and the
    // thread can go on serving requests.
    if (tcsetattr(pty.slave, TCSANOW, &settings) != 0 ||
        fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        ClosePty(pty);
        throw SystemError("cannot set up " + std::string(name), error);
    }
    return pty;
}

void Simulator::ClosePty(Pty& pty) {
    if (pty.master >= 0)
        close(pty.master);
    if (pty.slave >= 0)
        close(pty.slave);
    // Marks both as closed, so a second call does not close a number that has meanwhile been given
    // to another file.
    pty.master = -1;
    pty.slave = -1;
}

void Simulator::PointLink(const std::string& target) {
    const std::string& link = mOptions.linkPath;
    struct stat status {};
    // lstat looks at the link itself and not at its target. A real file or folder at this path is
    // refused rather than replaced.
    if (lstat(link.c_str(), &status) == 0 && !S_ISLNK(status.st_mode))
        throw SystemError(link + " exists and is not a symbolic link", EEXIST);
    // A new link renamed over the old one: the path never goes missing in between.
    const std::string temporary = link + ".new-" + std::to_string(getpid());
    // A leftover of that name would make symlink() fail.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0)
        throw SystemError("cannot create the link " + link);
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw SystemError("cannot create the link " + link, error);
    }
    mLinkTarget = target;
}

// Only a link that still points where we put it is ours to remove.
void Simulator::RemoveLink() noexcept {
    if (mOptions.linkPath.empty() || mLinkTarget.empty())
        return;
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t length = readlink(mOptions.linkPath.c_str(), target, sizeof target);
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == mLinkTarget)
        unlink(mOptions.linkPath.c_str());
}

void Simulator::Serve() {
#ifdef __linux__
    // The default 50 µs timer slack would make every paced byte late.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    while (!mStopping) {
        const unsigned generation = mGeneration;
        pollfd fds[2] = {{mWakeRead, POLLIN, 0}, {mLine.master, POLLIN, 0}};
        // After a hang-up only the pipe is watched, and the thread sleeps until a request such as
        // a restart arrives.
        const nfds_t count = mLine.master >= 0 ? 2 : 1;
        int timeoutMs = -1;
        if (mFault == Fault::Unsolicited && count == 2) {
            const Clock::time_point next = SendUnsolicited();
            // Sending may have run a request that changed the line, and fds would then hold a
            // stale descriptor.
            if (generation != mGeneration)
                continue;
            // Rounded up, so that poll does not return just before the time and spin: 0.3 ms
            // becomes 1 ms. A time already past becomes 0, as a negative timeout would wait for
            // ever.
            timeoutMs = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        } else {
            // Cleared, so that the fault starts sending at once when it is next switched on.
            mUnsolicitedDue = {};
        }
        if (poll(fds, count, timeoutMs) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            RunRequests();
        // The requests just run may have closed or replaced the line, and the poll result belongs
        // to the old one.
        if (count == 2 && generation == mGeneration && fds[1].revents != 0)
            ReadCommands();
    }
}

void Simulator::ReadCommands() {
    char buffer[4096];
    const ssize_t length = read(mLine.master, buffer, sizeof buffer);
    if (length <= 0) {
        // Not expected while our own slave descriptor is open; do not spin on it.
        if (length == 0 || (errno != EAGAIN && errno != EINTR))
            WaitUntil(Clock::now() + 10ms);
        return;
    }
    // The host wrote at once what a real line would have carried one frame after another.
    const Clock::time_point readAt = Clock::now();
    const int baud = mBaud;
    const unsigned generation = mGeneration;
    for (ssize_t i = 0; i < length; ++i) {
        const char c = buffer[i];
        // The time at which the byte's frame would have ended on a real line, queued behind
        // earlier bytes. "I" and CR read together at 9600 baud on an idle line count as heard
        // about 2.08 ms after the read. Unpaced, that is the time of reading.
        mHeardUntil = baud > 0 ? std::max(mHeardUntil, readAt) +
                                     std::chrono::nanoseconds(kNanosecondsPerTenBits / baud)
                               : readAt;
        if (c == '\r') {
            std::string command;
            // Empties the pending text before the answer, which may take long or change the line.
            command.swap(mPending);
            Answer(command, mHeardUntil);
            // What followed on a line that has gone away is lost with it.
            if (generation != mGeneration || mStopping)
                return;
        } else if (c != '\n') {
            // A LF is dropped, so CR LF ends one command and not two. Bytes without a CR yet wait
            // here for the next read.
            mPending += c;
        }
    }
}

void Simulator::Answer(const std::string& command, Clock::time_point heardAt) {
    {
        // Recorded before any reply is sent, so a client that has its answer finds the command in
        // the list.
        std::lock_guard lock(mReceivedMutex);
        mReceived.push_back(command);
    }
    mReceivedChanged.notify_all();
    if (mOptions.log)
        Log(command);

    // The endless faults, unless a queued reply or the hook answers first.
    const Fault fault = mFault;
    bool scripted = false;
    {
        std::lock_guard lock(mMutex);
        scripted = !mQueued.empty() || mHook;
    }
    if (!scripted && fault == Fault::Babble) {
        SendEndlessly(fault, [](long long) { return std::string(kBabbleLine); }, heardAt);
        return;
    }
    if (!scripted && fault == Fault::ListFlood && command == "L") {
        SendEndlessly(
            fault,
            [](long long n) {
                // Runs through the memories round and round: n = 0 gives M1, 9 gives M10 and 10
                // gives M1 again.
                return "M" + std::to_string(n % Board::kMemoryCount + 1) + ":145.5000";
            },
            heardAt);
        return;
    }

    bool hangUp = false;
    const std::vector<ReplyPart> reply = ReplyFor(command, hangUp);
    // Taken before sending, so that a line replaced meanwhile is not closed in place of the one
    // that got the partial reply.
    const unsigned generation = mGeneration;
    if (SendParts(reply, heardAt) && hangUp && WaitUntilClientHasRead() &&
        generation == mGeneration)
        CloseLine();
}

// The first source that has an answer wins: a queued reply, then the hook, then the fault, then
// the board. An answer from the queue or the hook bypasses the board, whose state stays as it was.
std::vector<ReplyPart> Simulator::ReplyFor(const std::string& command, bool& hangUp) {
    ReplyHook hook;
    {
        std::lock_guard lock(mMutex);
        if (!mQueued.empty()) {
            std::vector<ReplyPart> queued = std::move(mQueued.front());
            mQueued.pop_front();
            return queued;
        }
        // Copied so that the hook runs without the lock and may itself call methods that take it.
        hook = mHook;
    }
    if (hook)
        if (std::optional<std::string> bytes = hook(command))
            return {ReplyPart{0ms, std::move(*bytes)}};

    const Fault fault = mFault;
    // These two faults return before the board sees the command, so "F" changes nothing. Under the
    // faults further down the board still carries it out.
    if (fault == Fault::Silent)
        return {};
    if (fault == Fault::Error)
        return {ReplyPart{0ms, "ERROR" + kLineEnd}};
    std::string reply;
    {
        std::lock_guard lock(mBoardMutex);
        reply = mBoard.Handle(command);
    }
    switch (fault) {
    case Fault::Overlong: {
        std::string line;
        // Thirty rounds of ten digits give exactly 300 characters.
        while (line.size() < kOverlongLength)
            line += "0123456789";
        return {ReplyPart{0ms, line.substr(0, kOverlongLength) + kLineEnd + reply}};
    }
    case Fault::SplitCr:
        return {ReplyPart{0ms, WithCrInsideLines(reply)}};
    case Fault::AfterOk:
        return {ReplyPart{0ms, reply}, ReplyPart{kAfterOkDelay, "M1:junk\r\nOK\r\n"}};
    case Fault::Garbage:
        return {ReplyPart{0ms, WithGarbage(reply)}};
    case Fault::Hangup:
        hangUp = true;
        // Sends the first half, and at least one byte: "OK" with its CR LF is cut to "OK".
        return {ReplyPart{0ms, reply.substr(0, std::max<std::size_t>(1, reply.size() / 2))}};
    default:
        return {ReplyPart{0ms, reply}};
    }
}

bool Simulator::SendParts(const std::vector<ReplyPart>& parts, Clock::time_point notBefore) {
    for (const ReplyPart& part : parts) {
        if (part.pause > 0ms) {
            // The pause counts from when the last byte has left the paced wire, and no earlier
            // than the command was fully heard. The wire's clock is used only if it still runs at
            // this baud rate.
            Clock::time_point lineFree = std::max(notBefore, Clock::now());
            if (const int baud = mBaud; baud > 0 && baud == mWireBaud)
                lineFree = std::max(lineFree, WireFreeAt(baud));
            if (!WaitUntil(lineFree + part.pause))
                return false;
        }
        if (!SendBytes(part.bytes, notBefore))
            return false;
    }
    return true;
}

void Simulator::SendEndlessly(Fault fault, const std::function<std::string(long long)>& line,
                              Clock::time_point notBefore) {
    const unsigned generation = mGeneration;
    // Ends when the fault is changed, the simulator stops or the line is replaced.
    for (long long n = 0; mFault == fault && !mStopping && generation == mGeneration; ++n) {
        // Serves HangUp() and the end in between, even when the client reads as fast as
        // the lines come and no write ever waits.
        if (!WaitUntil(Clock::now()) || !SendBytes(line(n) + kLineEnd, notBefore))
            return;
        // A look without waiting; a request found here may close the line, which the loop
        // condition then notices.
        pollfd wake{mWakeRead, POLLIN, 0};
        if (poll(&wake, 1, 0) > 0)
            RunRequests();
    }
}

Simulator::Clock::time_point Simulator::SendUnsolicited() {
    const Clock::time_point now = Clock::now();
    // The zero time means that nothing has been sent since the fault was switched on, so the first
    // line is due now.
    if (mUnsolicitedDue == Clock::time_point{})
        mUnsolicitedDue = now;
    if (now < mUnsolicitedDue)
        return mUnsolicitedDue;
    const int baud = mBaud;
    const int lines = baud > 0 ? 1 : kUnsolicitedLinesAtATime;
    std::string bytes;
    for (int i = 0; i < lines; ++i)
        bytes += kUnsolicitedLine + kLineEnd;
    // A paced line is kept busy by SendBytes itself; an unpaced one gets its bytes per second.
    if (!SendBytes(bytes, now))
        return Clock::now();
    // An unpaced batch sets the next time by its size: its bytes divided by the bytes per second,
    // counted from before the send.
    mUnsolicitedDue = baud > 0 ? Clock::now()
                               : now + std::chrono::nanoseconds(
                                           static_cast<long long>(bytes.size()) *
                                           1'000'000'000LL / kUnsolicitedBytesPerSecond);
    return mUnsolicitedDue;
}

Simulator::Clock::time_point Simulator::WireFreeAt(int baud) const {
    // Multiplies before dividing, so rounding does not add up: 960 bytes at 9600 baud take exactly
    // one second, while 960 rounded byte times would fall 640 ns short.
    return mWireStart + std::chrono::nanoseconds(mWireBytes * kNanosecondsPerTenBits / baud);
}

bool Simulator::SendBytes(std::string_view bytes, Clock::time_point notBefore) {
    const int baud = mBaud;
    const Clock::time_point start = std::max(notBefore, Clock::now());
    // The wire's clock restarts after an idle gap or a new baud rate. Otherwise these bytes queue
    // directly behind the ones before them.
    if (baud > 0 && (baud != mWireBaud || WireFreeAt(baud) < start)) {
        mWireStart = start;
        mWireBytes = 0;
        mWireBaud = baud;
    }
    // A plain value with a flag: g++ 12 for 32-bit ARM warns falsely of an optional's here.
    Clock::time_point stuckSince{};
    bool stuck = false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t count = bytes.size() - sent;
        if (baud > 0) {
            // A byte leaves when its frame on the wire would end. Deadlines are absolute, and a
            // late wake-up sends every byte that is due by then, so lateness never adds up.
            const Clock::time_point due =
                mWireStart +
                std::chrono::nanoseconds((mWireBytes + 1) * kNanosecondsPerTenBits / baud);
            const Clock::time_point now = Clock::now();
            if (now < due) {
                if (!WaitUntil(due))
                    return false;
                continue;
            }
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - mWireStart);
            // Bytes due since the clock started: 5 ms at 9600 baud give 4, so with 2 already sent
            // another 2 go now. Rounding can give 0 right at a deadline (1,041,666 ns), hence the
            // minimum of one, without which the loop would write nothing.
            const long long dueBytes =
                elapsed.count() * static_cast<long long>(baud) / kNanosecondsPerTenBits;
            count = std::min<std::size_t>(
                count, static_cast<std::size_t>(std::max(1LL, dueBytes - mWireBytes)));
        }
        const ssize_t written = write(mLine.master, bytes.data() + sent, count);
        if (written > 0) {
            // The terminal may take only part of the bytes; the loop goes on with the rest.
            sent += static_cast<std::size_t>(written);
            if (baud > 0)
                mWireBytes += written;
            stuck = false;
        } else if (written < 0 && errno == EAGAIN) {
            // Nobody reads the line and its buffer is full: rather than stall for good, drop
            // what has waited unread for a second.
            const Clock::time_point now = Clock::now();
            if (!stuck) {
                stuck = true;
                stuckSince = now;
            } else if (now - stuckSince > 1s) {
                // Discards the input that the client has not read, which makes room again. The
                // one-second count then starts afresh.
                tcflush(mLine.slave, TCIFLUSH);
                stuck = false;
            }
            // Wakes early once the line takes bytes again, or else tries again after 50 ms.
            if (!WaitUntil(now + 50ms, true))
                return false;
        } else if (!(written < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Sleeps until the deadline while still serving requests. False means that the simulator is
// stopping, the line has changed or the wait failed, and callers must then leave the line alone.
// With untilWritable it also returns true early, when the line is ready for writing.
bool Simulator::WaitUntil(Clock::time_point deadline, bool untilWritable) {
    const unsigned generation = mGeneration;
    for (;;) {
        // Checked on every round and before the deadline, because a request run below may have
        // closed the line.
        if (mStopping || generation != mGeneration)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left <= 0ns)
            return true;
        // ppoll takes nanoseconds; the whole milliseconds of poll would be too coarse for a byte
        // of about 1.04 ms at 9600 baud.
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        pollfd fds[2] = {{mWakeRead, POLLIN, 0}, {mLine.master, POLLOUT, 0}};
        const int ready = ppoll(fds, untilWritable ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && (fds[0].revents & POLLIN))
            RunRequests();
        else if (ready > 0 && untilWritable && fds[1].revents != 0)
            return !mStopping && generation == mGeneration;
    }
}

// A hang-up throws away what the client has not read yet, so it gets a moment to take the
// partial reply first. False when the line changed meanwhile.
bool Simulator::WaitUntilClientHasRead() {
    const Clock::time_point deadline = Clock::now() + 500ms;
    // The pseudo-terminal hands written bytes to the slave asynchronously.
    if (!WaitUntil(Clock::now() + 10ms))
        return false;
    while (Clock::now() < deadline) {
        int waiting = 0;
        // Our slave descriptor shares its input with the client's, so this counts what the client
        // has yet to read.
        if (ioctl(mLine.slave, FIONREAD, &waiting) != 0 || waiting == 0)
            return true;
        if (!WaitUntil(Clock::now() + 1ms))
            return false;
    }
    return true;
}

void Simulator::CloseLine() {
    // Marked first: whoever sees the line fail then also sees IsHungUp().
    {
        std::lock_guard lock(mMutex);
        mHungUp = true;
    }
    ClosePty(mLine);
    mPending.clear();
    // Tells loops and waits further up the call stack that their line is gone.
    ++mGeneration;
}

void Simulator::OpenFreshLine() {
    // The new line is opened before the old one is closed, so a failure leaves the old line as it
    // was.
    Pty fresh = OpenPty();
    // A closed line's number is free again; holding the fresh one open while asking again
    // guarantees a path that differs from the last one.
    if (fresh.path == mLine.path) {
        Pty other;
        try {
            other = OpenPty();
        } catch (...) {
            ClosePty(fresh);
            throw;
        }
        ClosePty(fresh);
        fresh = other;
    }
    try {
        if (!mOptions.linkPath.empty())
            PointLink(fresh.path);
    } catch (...) {
        ClosePty(fresh);
        throw;
    }
    ClosePty(mLine);
    mPending.clear();
    ++mGeneration;
    mLine = fresh;
    // Path and flag change under one lock, after the line is in place.
    std::lock_guard lock(mMutex);
    mPath = mLine.path;
    mHungUp = false;
}

void Simulator::Wake() {
    const char byte = 1;
    // A full pipe already wakes the thread.
    [[maybe_unused]] const ssize_t written = write(mWakeWrite, &byte, 1);
}

void Simulator::RunRequests() {
    char drain[64];
    // Drained before the requests are taken. In the other order, a request added in between would
    // lose its wake-up byte and lie there unserved.
    while (read(mWakeRead, drain, sizeof drain) > 0) {
    }
    std::deque<std::function<void()>> requests;
    {
        std::lock_guard lock(mMutex);
        requests.swap(mRequests);
    }
    // Run without the lock, since closing or opening a line takes the same lock itself.
    for (const auto& request : requests)
        request();
}

void Simulator::RunOnServiceThread(const std::function<void()>& work) {
    // A call from the service thread itself, as from a reply hook, runs at once; waiting for its
    // own queue would block it for ever.
    if (std::this_thread::get_id() == mThread.get_id()) {
        work();
        return;
    }
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    {
        std::lock_guard lock(mMutex);
        // The queue holds only a reference to the local task, so this function has to wait for it.
        // The get() below does that and throws again whatever the work threw.
        mRequests.emplace_back([&task] { task(); });
    }
    Wake();
    done.get();
}

void Simulator::Log(const std::string& command) const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Prints the local time with milliseconds, cut from the nanoseconds, and the command in its
    // escaped form.
    std::fprintf(stderr, "%s.%03ld \"%s\"\n", stamp, now.tv_nsec / 1'000'000,
                 Printable(command).c_str());
}

} // namespace sim
