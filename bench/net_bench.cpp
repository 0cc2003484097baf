// The network control's figures, each beside Hamlib's own server, the wire time or the same
// exchange straight on the port, measured in the same run:
//   - the round trip of "f" over loopback, for the window's server and for rigctld -m 1;
//   - "F" against the board simulator paced at 9600 baud, through the station (velmo-station)
//     and through the window (velmo-terminal, offscreen), each taken in turn with the same
//     exchange sent directly on a second paced port, and beside the wire time of its bytes;
//   - "Setzen" from the page over its WebSocket against the same paced board, through the
//     station and through the window, each taken in turn with the direct exchange as for "F";
//   - CPU time and peak memory over 10 s with one client polling "f" every 100 ms, for the
//     station and for the window, each polled in turn with rigctld -m 1 by the same client;
//   - start to listening: from the spawn until the first "f" on a connection is answered
//     with a frequency, for the station and for rigctld -m 1 started in turn.
// Every server is a child process: velmo-station and velmo-terminal are copied into a
// temporary folder with their settings files beside them, rigctld listens on loopback only.
// Every child is ended on the way out, on failure too.
//
//   build/bin/velmo-net-bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include "bench/QuietView.h"
#include "device/SendeBefehl.h"
#include "device/TransactionView.h"
#include "platform/TComPort.h"
#include "sim/Board.h"
#include "sim/Simulator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBaud = 9600;

// The board simulator paced as a real line at kBaud.
sim::Options PacedLine() {
    sim::Options options;
    options.baud = kBaud;
    return options;
}
constexpr double kBitsPerCharacter = 10.0;
// Start-up includes connecting to the board at 9600 baud; a loaded machine may take long.
constexpr auto kStartTimeout = 30s;
// An answer from the board paced at 9600 baud takes some 15 ms.
constexpr auto kReplyTimeout = 5s;
constexpr auto kStopTimeout = 5s;
// Lets a fresh station finish what it does after its first answer before it is measured.
constexpr auto kSettle = 500ms;
constexpr auto kLoadDuration = 10s;
constexpr auto kPollInterval = 100ms;
// How often a client tries to connect to a server that is starting: the start figure is
// known to this much, and trying costs the starting server next to nothing.
constexpr auto kConnectRetry = 500us;

// Any failure of the set-up or of a server: its text becomes the benchmark's error.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// ---------------------------------------------------------------------------------------------
// Child processes

// Children still running, so that an interrupted benchmark takes them along.
std::array<std::atomic<pid_t>, 8> gChildren{};

void KillChildrenAndExit(int signal) {
    for (auto& pid : gChildren) {
        const pid_t p = pid.load();
        if (p > 0)
            kill(p, SIGKILL);
    }
    _exit(128 + signal);
}

void RememberChild(pid_t pid) {
    for (auto& slot : gChildren) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid))
            return;
    }
}

void ForgetChild(pid_t pid) {
    for (auto& slot : gChildren) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

std::string TextOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo-net-XXXXXX");
        if (!mkdtemp(pattern.data()))
            throw Failure(ErrnoText("cannot make a temporary folder"));
        mPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

struct Launch {
    std::vector<std::string> argv;
    std::filesystem::path folder;
    // Variables to set, "NAME=value", and names to remove from the environment.
    std::vector<std::string> set{};
    std::vector<std::string> unset{};
};

// A child process with its standard output and error in a file; ended (SIGTERM, then
// SIGKILL) and reaped when it goes out of scope.
class Child {
public:
    explicit Child(const Launch& launch)
        : mName(std::filesystem::path(launch.argv.front()).filename().string()),
          mLog(launch.folder / (mName + ".log")) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            const auto named = [&](const std::string& s) {
                return s.substr(0, s.find('=')) == name;
            };
            if (std::none_of(launch.unset.begin(), launch.unset.end(), named) &&
                std::none_of(launch.set.begin(), launch.set.end(), named))
                env.push_back(entry);
        }
        env.insert(env.end(), launch.set.begin(), launch.set.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = launch.argv;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, launch.folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, mLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        mSpawned = Clock::now();
        const int error = posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            mPid = -1;
            throw Failure("cannot start " + mName + ": " + std::strerror(error) +
                          (mName == "rigctld" ? " (Debian's libhamlib-utils provides it)" : ""));
        }
        RememberChild(mPid);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return mPid; }
    const std::string& Name() const { return mName; }
    Clock::time_point Spawned() const { return mSpawned; }

    // The exit status once the child has ended on its own, without waiting.
    std::optional<int> Ended() {
        if (mPid <= 0)
            return mStatus;
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            ForgetChild(mPid);
            mPid = -1;
            mStatus = status;
        }
        return mStatus;
    }

    // What the child has printed so far, its last lines on one line.
    std::string Output() const {
        std::string text = TextOfFile(mLog);
        if (text.size() > 600)
            text = "…" + text.substr(text.size() - 600);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::replace(text.begin(), text.end(), '\n', '|');
        return text;
    }

    std::string Describe() {
        std::string how = "still running";
        if (const auto status = Ended()) {
            if (WIFEXITED(*status))
                how = "exited with code " + std::to_string(WEXITSTATUS(*status));
            else if (WIFSIGNALED(*status))
                how = std::string("ended by signal ") + strsignal(WTERMSIG(*status));
        }
        return mName + " " + how + "; it printed: " + (Output().empty() ? "nothing" : Output());
    }

    void Stop() {
        if (mPid <= 0)
            return;
        kill(mPid, SIGTERM);
        const auto deadline = Clock::now() + kStopTimeout;
        int status = 0;
        while (waitpid(mPid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(mPid, SIGKILL);
                waitpid(mPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ForgetChild(mPid);
        mPid = -1;
        mStatus = status;
    }

private:
    std::string mName;
    std::filesystem::path mLog;
    Clock::time_point mSpawned;
    pid_t mPid = -1;
    std::optional<int> mStatus;
};

// CPU time the whole process has used so far, its finished threads included.
double CpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0)
        throw Failure(ErrnoText("cannot read the CPU time of process " + std::to_string(pid)));
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The process's peak resident memory so far (VmHWM), in MiB.
double PeakMiB(pid_t pid) {
    std::istringstream status(TextOfFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    throw Failure("no VmHWM in /proc/" + std::to_string(pid) + "/status");
}

// ---------------------------------------------------------------------------------------------
// The client side

// A port that was free a moment ago on 127.0.0.1.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        const std::string error = ErrnoText("cannot find a free port");
        if (fd >= 0)
            close(fd);
        throw Failure(error);
    }
    close(fd);
    return ntohs(address.sin_port);
}

// A TCP connection to loopback `port` with TCP_NODELAY, so that no packet waits; -1 (errno
// set) while nothing listens there.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw Failure(ErrnoText("socket"));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Appends what `fd` has to `buffer`, waiting for it until `deadline`.
enum class Read { Some, TimedOut, Closed };
Read ReadSome(int fd, Clock::time_point deadline, std::string& buffer) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count()) + 1) == 0)
        return Read::TimedOut;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return Read::Closed;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return Read::Some;
}

// A rigctld client as the programs that poll a rig are: one line out, one line back, with
// TCP_NODELAY so that no packet waits.
class LineClient {
public:
    LineClient() = default;
    ~LineClient() { Close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // False while nothing listens on the port yet.
    bool Connect(int port) {
        Close();
        mFd = ConnectLoopback(port);
        if (mFd < 0)
            return false;
        mPort = port;
        return true;
    }

    void Close() {
        if (mFd >= 0)
            close(mFd);
        mFd = -1;
        mBuffer.clear();
    }

    // Sends the line with its LF and returns the answer line without its LF.
    std::string Ask(const std::string& line, std::chrono::milliseconds timeout = kReplyTimeout) {
        const std::string out = line + '\n';
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t n = send(mFd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw Failure(
                    ErrnoText("sending \"" + line + "\" to port " + std::to_string(mPort)));
            sent += static_cast<std::size_t>(n);
        }
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (const auto end = mBuffer.find('\n'); end != std::string::npos) {
                std::string answer = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                return answer;
            }
            switch (ReadSome(mFd, deadline, mBuffer)) {
            case Read::Some:
                break;
            case Read::TimedOut:
                throw Failure("no answer to \"" + line + "\" on port " + std::to_string(mPort) +
                              " within " + std::to_string(timeout.count()) + " ms");
            case Read::Closed:
                throw Failure("port " + std::to_string(mPort) + " closed the connection after \"" +
                              line + "\"");
            }
        }
    }

private:
    int mFd = -1;
    int mPort = 0;
    std::string mBuffer;
};

bool IsHz(const std::string& answer) {
    return !answer.empty() &&
           std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Waits until the server answers "f" with a frequency on `client`'s connection.
void WaitUntilServing(Child& child, LineClient& client, int port) {
    const auto deadline = Clock::now() + kStartTimeout;
    std::string last = "no connection";
    while (Clock::now() < deadline) {
        if (child.Ended())
            throw Failure(child.Describe());
        if (client.Connect(port)) {
            try {
                last = client.Ask("f");
                if (IsHz(last))
                    return;
                last = "\"f\" answered \"" + last + "\"";
            } catch (const Failure& e) {
                last = e.what();
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    throw Failure(child.Name() + " did not answer \"f\" with a frequency within " +
                  std::to_string(kStartTimeout.count()) + " s (last: " + last + "); " +
                  child.Describe());
}

// The page's side of the WebSocket /ws, as a browser speaks it: the upgrade with the page's
// own Host and Origin (the server refuses any other), masked text frames out, the server's
// unmasked frames in. Blocking, on a raw socket like LineClient, so that nothing but the
// exchange itself is measured.
class PageClient {
public:
    PageClient() = default;
    ~PageClient() { Close(); }
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // Opens the socket and returns the first message, the state the server sends at once.
    std::string Open(int port) {
        Close();
        mPort = port;
        mFd = ConnectLoopback(port);
        if (mFd < 0)
            throw Failure(ErrnoText("connecting to the page's port " + std::to_string(port)));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // The key is any 16 bytes in base64; the answer's accept value is not checked.
        SendAll("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const auto deadline = Clock::now() + kReplyTimeout;
        std::size_t end = 0;
        while ((end = mBuffer.find("\r\n\r\n")) == std::string::npos)
            Receive(deadline, "the answer to the upgrade");
        const std::string head = mBuffer.substr(0, end);
        mBuffer.erase(0, end + 4);
        if (head.rfind("HTTP/1.1 101", 0) != 0)
            throw Failure("the page's port refused the WebSocket: " +
                          head.substr(0, head.find('\r')));
        return Message(deadline);
    }

    void Close() {
        if (mFd >= 0)
            close(mFd);
        mFd = -1;
        mBuffer.clear();
    }

    // Sends one command carrying `id` and waits for its answer, skipping the states; throws
    // unless the answer is {"art":"antwort","id":<id>,"ok":true}.
    void Command(long id, const std::string& json) {
        SendFrame(0x1, json);
        const auto deadline = Clock::now() + kReplyTimeout;
        for (;;) {
            const std::string message = Message(deadline);
            if (message.find("\"art\":\"zustand\"") != std::string::npos)
                continue;
            const std::string idText = "\"id\":" + std::to_string(id);
            const bool ours = message.find("\"art\":\"antwort\"") != std::string::npos &&
                              (message.find(idText + ",") != std::string::npos ||
                               message.find(idText + "}") != std::string::npos);
            if (!ours || message.find("\"ok\":true") == std::string::npos)
                throw Failure("the page's command " + json + " was answered " + message);
            return;
        }
    }

private:
    void SendAll(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw Failure(ErrnoText("sending to the page's port " + std::to_string(mPort)));
            sent += static_cast<std::size_t>(n);
        }
    }

    // One frame with FIN set, masked as a client's must be.
    void SendFrame(unsigned opcode, const std::string& payload) {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        if (payload.size() < 126) {
            frame += static_cast<char>(0x80 | payload.size());
        } else if (payload.size() <= 0xFFFF) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(payload.size() >> 8);
            frame += static_cast<char>(payload.size() & 0xFF);
        } else {
            throw Failure("a page's message is at most 4 KiB");
        }
        const std::array<unsigned char, 4> mask{0x37, 0xfa, 0x21, 0x3d};
        frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
        for (std::size_t i = 0; i < payload.size(); ++i)
            frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        SendAll(frame);
    }

    void Receive(Clock::time_point deadline, const std::string& what) {
        switch (ReadSome(mFd, deadline, mBuffer)) {
        case Read::Some:
            break;
        case Read::TimedOut:
            throw Failure("no " + what + " on the page's port " + std::to_string(mPort) +
                          " within " + std::to_string(kReplyTimeout.count()) + " s");
        case Read::Closed:
            throw Failure("the page's port " + std::to_string(mPort) +
                          " closed the connection waiting for " + what);
        }
    }

    // The next whole message (text, its fragments joined); answers pings, fails on close.
    std::string Message(Clock::time_point deadline) {
        std::string message;
        for (;;) {
            std::size_t head = 2;
            while (mBuffer.size() < head)
                Receive(deadline, "message");
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(mBuffer[i]); };
            const bool fin = byte(0) & 0x80;
            const unsigned opcode = byte(0) & 0x0F;
            const bool masked = byte(1) & 0x80;
            std::uint64_t length = byte(1) & 0x7F;
            const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
            head += extra + (masked ? 4 : 0);
            while (mBuffer.size() < head)
                Receive(deadline, "message");
            if (extra > 0) {
                length = 0;
                for (std::size_t i = 0; i < extra; ++i)
                    length = length << 8 | byte(2 + i);
            }
            if (length > 1 << 20)
                throw Failure("a frame of " + std::to_string(length) +
                              " bytes from the page's port");
            while (mBuffer.size() < head + length)
                Receive(deadline, "message");
            std::string payload = mBuffer.substr(head, length);
            if (masked) {
                for (std::size_t i = 0; i < payload.size(); ++i)
                    payload[i] = static_cast<char>(payload[i] ^ mBuffer[head - 4 + i % 4]);
            }
            mBuffer.erase(0, head + length);
            switch (opcode) {
            case 0x0:
            case 0x1:
                message += payload;
                if (fin)
                    return message;
                break;
            case 0x8:
                throw Failure(
                    "the page's port closed the WebSocket" +
                    (payload.size() >= 2
                         ? " with code " +
                               std::to_string((static_cast<unsigned char>(payload[0]) << 8) |
                                              static_cast<unsigned char>(payload[1]))
                         : std::string()));
            case 0x9:
                SendFrame(0xA, payload);
                break;
            default:
                break;
            }
        }
    }

    int mFd = -1;
    int mPort = 0;
    std::string mBuffer;
};

// ---------------------------------------------------------------------------------------------
// The servers

// One of our programs, from this program's own folder.
std::filesystem::path OurProgram(const std::string& name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw Failure("cannot find this program's folder: " + error.message());
    const auto program = self.parent_path() / name;
    if (!std::filesystem::exists(program))
        throw Failure(program.string() + " is missing: build the target " + name);
    return program;
}

// The station beside the radio, or the window on the offscreen platform.
enum class Kind { Station, Window };

std::string ProgramName(Kind kind) {
    return kind == Kind::Station ? "velmo-station" : "velmo-terminal";
}

// One of our programs in a folder of its own with the settings beside it (port: the board at
// `device`, connecting at once), listening on loopback `port`, and serving the page on
// loopback `webPort` when asked to.
struct VelmoServer {
    TempFolder folder;
    int port = FreePort();
    int webPort = 0;
    std::optional<Child> child;

    VelmoServer(Kind kind, const std::string& device, bool page = false) {
        const auto program = folder.Path() / ProgramName(kind);
        std::filesystem::copy_file(OurProgram(ProgramName(kind)), program);
        // The station loads the page from its module beside it.
        const auto module = OurProgram(ProgramName(kind)).parent_path() / "velmo-page.so";
        if (page && std::filesystem::exists(module))
            std::filesystem::copy_file(module, folder.Path() / "velmo-page.so");
        std::ofstream(folder.Path() / "comsetup.ini")
            << "[ComPort]\nPort=" << device
            << "\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n";
        std::ofstream(folder.Path() / "setvelmo.cfg")
            << "[Allgemein]\nScanPause=30\nAutoConnect=1\n";
        Launch launch{{program.string(), "--listen", std::to_string(port)}, folder.Path()};
        if (page) {
            webPort = FreePort();
            launch.argv.insert(launch.argv.end(), {"--web", std::to_string(webPort)});
        }
        if (kind == Kind::Station) {
            // No display server of any kind: the station must do without one.
            launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        } else {
            launch.set = {"QT_QPA_PLATFORM=offscreen"};
        }
        child.emplace(launch);
    }
};

// Hamlib's own server with its dummy rig, on loopback only.
struct RigctldServer {
    TempFolder folder;
    int port = FreePort();
    std::optional<Child> child;

    RigctldServer() {
        child.emplace(Launch{{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)},
                             folder.Path()});
    }
};

// ---------------------------------------------------------------------------------------------
// Figures

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

double RoundTrip(LineClient& client, const std::string& line, const std::string& server) {
    const auto start = Clock::now();
    const std::string answer = client.Ask(line);
    const double seconds = Seconds(Clock::now() - start);
    if (!IsHz(answer))
        throw Failure(server + " answered \"" + line + "\" with \"" + answer + "\"");
    return seconds;
}

template <class Body> void Guard(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// 1. "f" over loopback: answered from the window's state, no exchange with the board. Both
// servers run side by side and are asked in turn, so that a busy machine slows both alike.
void BM_GetFrequencyRoundTrip(benchmark::State& state) {
    Guard(state, [&] {
        sim::Simulator sim(PacedLine());
        VelmoServer velmo(Kind::Window, sim.DevicePath());
        RigctldServer rigctld;
        LineClient ours;
        LineClient theirs;
        WaitUntilServing(*velmo.child, ours, velmo.port);
        WaitUntilServing(*rigctld.child, theirs, rigctld.port);
        std::this_thread::sleep_for(kSettle);
        for (int i = 0; i < 200; ++i) {
            RoundTrip(ours, "f", "velmo-terminal");
            RoundTrip(theirs, "f", "rigctld");
        }
        std::vector<double> oursSeconds;
        std::vector<double> theirsSeconds;
        bool oursFirst = true;
        for (auto _ : state) {
            double o = 0;
            if (oursFirst)
                o = RoundTrip(ours, "f", "velmo-terminal");
            theirsSeconds.push_back(RoundTrip(theirs, "f", "rigctld"));
            if (!oursFirst)
                o = RoundTrip(ours, "f", "velmo-terminal");
            oursFirst = !oursFirst;
            oursSeconds.push_back(o);
            state.SetIterationTime(o);
        }
        const double oursMedian = Median(oursSeconds);
        const double theirsMedian = Median(theirsSeconds);
        state.counters["velmo_us"] = oursMedian * 1e6;
        state.counters["rigctld_us"] = theirsMedian * 1e6;
        state.counters["velmo_vs_rigctld"] = Ratio(oursMedian, theirsMedian);
        state.counters["velmo_p99_us"] = Percentile(oursSeconds, 0.99) * 1e6;
        state.counters["rigctld_p99_us"] = Percentile(theirsSeconds, 0.99) * 1e6;
    });
}
BENCHMARK(BM_GetFrequencyRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

// Two channels of the 12.5 kHz raster, taken in turn so that every "F" really tunes.
struct Tuning {
    const char* request;
    const char* command;
};
constexpr std::array<Tuning, 2> kTunings{
    {{"F 145512500", "F145.5125"}, {"F 145525000", "F145.5250"}}};

// The bytes of one exchange both ways: the command with its CR and the board's whole reply.
std::size_t ExchangeBytes(const std::string& command) {
    sim::Board board;
    return command.size() + 1 + board.Handle(command).size();
}

void SetWireCounters(benchmark::State& state, const std::vector<double>& seconds) {
    const std::size_t bytes = ExchangeBytes(kTunings[0].command);
    const double wireMs = bytes * kBitsPerCharacter / kBaud * 1000.0;
    const double medianMs = Median(seconds) * 1000.0;
    state.counters["median_ms"] = medianMs;
    state.counters["wire_ms"] = wireMs;
    state.counters["over_wire_ms"] = medianMs - wireMs;
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The wire counters, and how far the exchanges through a server lie over the same exchanges
// sent directly, taken in turn with them.
void SetDirectCounters(benchmark::State& state, const std::vector<double>& seconds,
                       const std::vector<double>& directSeconds) {
    SetWireCounters(state, seconds);
    const double directMs = Median(directSeconds) * 1000.0;
    state.counters["direct_ms"] = directMs;
    state.counters["over_direct_ms"] = Median(seconds) * 1000.0 - directMs;
}

// The "F" exchange sent directly on a port of a paced board in this process: what the serial
// exchange alone costs, without network and server.
class DirectLine {
public:
    DirectLine() : mSim(PacedLine()) {
        mPort.SetPort(QString::fromStdString(mSim.DevicePath()));
        mPort.Open();
        // Identified first, as a server's board is before its first command; not measured.
        SendeBefehl(mPort, mView, QStringLiteral("I"), QString(), mCapture);
    }

    double Set(const Tuning& tuning) {
        const auto start = Clock::now();
        const bool ok =
            SendeBefehl(mPort, mView, QLatin1String(tuning.command), QString(), mCapture);
        const double took = Seconds(Clock::now() - start);
        if (!ok)
            throw Failure(std::string("the board did not answer OK to ") + tuning.command);
        return took;
    }

private:
    sim::Simulator mSim;
    TComPort mPort;
    QuietView mView;
    QString mCapture;
};

// 2. "F" through one of our servers to the board paced at 9600 baud: one exchange
// "F145.5125" CR -> "OK" CR LF. Each is followed by the same exchange sent directly on a
// second paced board, so that the extra over it comes from the same moments of the machine.
void BM_SetFrequencyPacedBoard(benchmark::State& state, Kind kind) {
    Guard(state, [&] {
        sim::Simulator sim(PacedLine());
        VelmoServer velmo(kind, sim.DevicePath());
        DirectLine direct;
        LineClient client;
        WaitUntilServing(*velmo.child, client, velmo.port);
        std::this_thread::sleep_for(kSettle);
        std::vector<double> seconds;
        std::vector<double> directSeconds;
        std::size_t turn = 0;
        for (auto _ : state) {
            const Tuning& tuning = kTunings[turn++ % kTunings.size()];
            sim.ClearReceived();
            const auto start = Clock::now();
            const std::string answer = client.Ask(tuning.request);
            const double took = Seconds(Clock::now() - start);
            if (answer != "RPRT 0")
                throw Failure(std::string("\"") + tuning.request + "\" answered \"" + answer +
                              "\"; " + velmo.child->Describe());
            const auto received = sim.ReceivedLines();
            if (received != std::vector<std::string>{tuning.command})
                throw Failure(std::string("the board did not receive just \"") + tuning.command +
                              "\" for \"" + tuning.request + "\"");
            seconds.push_back(took);
            state.SetIterationTime(took);
            directSeconds.push_back(direct.Set(tuning));
        }
        SetDirectCounters(state, seconds, directSeconds);
    });
}
BENCHMARK_CAPTURE(BM_SetFrequencyPacedBoard, station, Kind::Station)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_CAPTURE(BM_SetFrequencyPacedBoard, window, Kind::Window)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// 3. "Setzen" from the page: {"befehl":"setzen","hz":...} over the WebSocket to the board
// paced at 9600 baud, timed from the message sent until its answer, which comes once the
// board has answered. The same exchange sent directly on a second paced board follows each,
// as for "F".
void BM_SetFrequencyFromPage(benchmark::State& state, Kind kind) {
    Guard(state, [&] {
        sim::Simulator sim(PacedLine());
        VelmoServer velmo(kind, sim.DevicePath(), true);
        DirectLine direct;
        LineClient client;
        WaitUntilServing(*velmo.child, client, velmo.port);
        client.Close();
        PageClient page;
        const std::string first = page.Open(velmo.webPort);
        if (first.find("\"art\":\"zustand\"") == std::string::npos)
            throw Failure("the page's first message is not the state: " + first);
        std::this_thread::sleep_for(kSettle);
        std::vector<double> seconds;
        std::vector<double> directSeconds;
        long id = 0;
        for (auto _ : state) {
            const Tuning& tuning = kTunings[static_cast<std::size_t>(id) % kTunings.size()];
            const std::string hz = std::string(tuning.request).substr(2);
            const std::string command =
                "{\"id\":" + std::to_string(++id) + ",\"befehl\":\"setzen\",\"hz\":" + hz + "}";
            sim.ClearReceived();
            const auto start = Clock::now();
            try {
                page.Command(id, command);
            } catch (const Failure& e) {
                throw Failure(std::string(e.what()) + "; " + velmo.child->Describe());
            }
            const double took = Seconds(Clock::now() - start);
            if (sim.ReceivedLines() != std::vector<std::string>{tuning.command})
                throw Failure(std::string("the board did not receive just \"") + tuning.command +
                              "\" for " + command);
            seconds.push_back(took);
            state.SetIterationTime(took);
            directSeconds.push_back(direct.Set(tuning));
        }
        SetDirectCounters(state, seconds, directSeconds);
        // The client acknowledges as a browser's socket does, late when it has nothing to
        // send: an answer the server's socket holds back behind its unacknowledged state
        // (Nagle) waits for that, some 40 ms, which shows here whether it moves the median
        // or not.
        state.counters["p95_ms"] = Percentile(seconds, 0.95) * 1000.0;
    });
}
BENCHMARK_CAPTURE(BM_SetFrequencyFromPage, station, Kind::Station)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_CAPTURE(BM_SetFrequencyFromPage, window, Kind::Window)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// The direct exchange on its own row, beside the wire time.
void BM_SetFrequencyDirect(benchmark::State& state) {
    Guard(state, [&] {
        DirectLine direct;
        std::vector<double> seconds;
        std::size_t turn = 0;
        for (auto _ : state) {
            const double took = direct.Set(kTunings[turn++ % kTunings.size()]);
            seconds.push_back(took);
            state.SetIterationTime(took);
        }
        SetWireCounters(state, seconds);
    });
}
BENCHMARK(BM_SetFrequencyDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// 4. A server at work: one client connected, asking "f" every 100 ms for 10 s.
struct Load {
    double cpuMs = 0;
    double peakMiB = 0;
};

struct Polled {
    Child& child;
    int port;
};

// Ours and rigctld polled side by side by one client that asks each in turn, the order
// swapped at every tick, so that both see the same machine at the same moments.
std::array<Load, 2> PollFor10Seconds(const std::array<Polled, 2>& servers) {
    std::array<LineClient, 2> clients;
    for (std::size_t i = 0; i < servers.size(); ++i)
        WaitUntilServing(servers[i].child, clients[i], servers[i].port);
    std::this_thread::sleep_for(kSettle);
    std::array<double, 2> cpuBefore{};
    for (std::size_t i = 0; i < servers.size(); ++i)
        cpuBefore[i] = CpuSeconds(servers[i].child.Pid());
    const auto start = Clock::now();
    std::size_t tick = 0;
    for (auto next = start; next < start + kLoadDuration; next += kPollInterval, ++tick) {
        std::this_thread::sleep_until(next);
        for (std::size_t k = 0; k < servers.size(); ++k) {
            const std::size_t i = (k + tick) % servers.size();
            RoundTrip(clients[i], "f", servers[i].child.Name());
        }
    }
    std::this_thread::sleep_until(start + kLoadDuration);
    std::array<Load, 2> loads;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        Child& child = servers[i].child;
        if (child.Ended())
            throw Failure(child.Describe());
        loads[i] = {(CpuSeconds(child.Pid()) - cpuBefore[i]) * 1000.0, PeakMiB(child.Pid())};
    }
    return loads;
}

// Our program's board is paced at 9600 baud; rigctld's dummy rig has no line at all.
void BM_PolledBesideRigctld(benchmark::State& state, Kind kind) {
    Guard(state, [&] {
        std::array<Load, 2> loads;
        for (auto _ : state) {
            sim::Simulator sim(PacedLine());
            VelmoServer velmo(kind, sim.DevicePath());
            RigctldServer rigctld;
            loads =
                PollFor10Seconds({{{*velmo.child, velmo.port}, {*rigctld.child, rigctld.port}}});
        }
        const auto& [ours, theirs] = loads;
        state.counters["velmo_cpu_ms_per_10s"] = ours.cpuMs;
        state.counters["rigctld_cpu_ms_per_10s"] = theirs.cpuMs;
        state.counters["cpu_vs_rigctld"] = Ratio(ours.cpuMs, theirs.cpuMs);
        state.counters["velmo_peak_MiB"] = ours.peakMiB;
        state.counters["rigctld_peak_MiB"] = theirs.peakMiB;
        state.counters["peak_vs_rigctld"] = Ratio(ours.peakMiB, theirs.peakMiB);
    });
}
BENCHMARK_CAPTURE(BM_PolledBesideRigctld, station, Kind::Station)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PolledBesideRigctld, window, Kind::Window)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// 5. Start to listening: from the spawn until the first "f" on a connection is answered with
// a frequency. When the port first accepted is kept beside it, not in its place: the kernel
// accepts as soon as a program listens, which may be long before it serves.
struct StartTimes {
    double acceptMs = 0;
    double answerMs = 0;
};

StartTimes TimeStart(Child& child, int port) {
    const auto deadline = child.Spawned() + kStartTimeout;
    const auto late = [&](const std::string& what) {
        if (child.Ended() || Clock::now() > deadline)
            throw Failure(child.Name() + " did not " + what + " within " +
                          std::to_string(kStartTimeout.count()) + " s; " + child.Describe());
    };
    LineClient client;
    while (!client.Connect(port)) {
        late("listen");
        std::this_thread::sleep_for(kConnectRetry);
    }
    const auto accepted = Clock::now();
    while (!IsHz(client.Ask(
        "f", std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))) {
        late("answer \"f\" with a frequency");
        std::this_thread::sleep_for(kConnectRetry);
    }
    const auto answered = Clock::now();
    return {Seconds(accepted - child.Spawned()) * 1000.0,
            Seconds(answered - child.Spawned()) * 1000.0};
}

// The station's board answers at once: the figure is the program's own start, not the line
// time of connecting at 9600 baud, which rigctld's dummy rig does not have either. The two
// start in turn, never together, the order swapped at each iteration.
void BM_StartToListening(benchmark::State& state) {
    Guard(state, [&] {
        sim::Simulator sim;
        const auto startStation = [&] {
            VelmoServer station(Kind::Station, sim.DevicePath());
            return TimeStart(*station.child, station.port);
        };
        const auto startRigctld = [] {
            RigctldServer rigctld;
            return TimeStart(*rigctld.child, rigctld.port);
        };
        // Once each unmeasured, so that every measured start finds its libraries in memory.
        startStation();
        startRigctld();
        std::vector<double> stationMs;
        std::vector<double> stationAcceptMs;
        std::vector<double> rigctldMs;
        std::vector<double> rigctldAcceptMs;
        bool stationFirst = true;
        for (auto _ : state) {
            StartTimes station;
            StartTimes rigctld;
            if (stationFirst)
                station = startStation();
            rigctld = startRigctld();
            if (!stationFirst)
                station = startStation();
            stationFirst = !stationFirst;
            stationMs.push_back(station.answerMs);
            stationAcceptMs.push_back(station.acceptMs);
            rigctldMs.push_back(rigctld.answerMs);
            rigctldAcceptMs.push_back(rigctld.acceptMs);
            state.SetIterationTime(station.answerMs / 1000.0);
        }
        state.counters["station_ms"] = Median(stationMs);
        state.counters["rigctld_ms"] = Median(rigctldMs);
        state.counters["station_vs_rigctld"] = Ratio(Median(stationMs), Median(rigctldMs));
        state.counters["station_accept_ms"] = Median(stationAcceptMs);
        state.counters["rigctld_accept_ms"] = Median(rigctldAcceptMs);
    });
}
BENCHMARK(BM_StartToListening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        signal(s, KillChildrenAndExit);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
