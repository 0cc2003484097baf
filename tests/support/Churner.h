#pragma once

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A client on its own thread that holds `held` idle connections from loopback address `from`
// and opens a new one the moment the server closes one of them: a server that turns
// connections away or pushes them out is kept as busy with it as it lets itself be. It ends
// by itself after `maxCycles` reopened connections or `maxSeconds`, at the latest when it is
// destroyed. With `spread` above 1 the connections come in turn from that many addresses,
// 127.1.0.1, 127.1.0.2 ..., in place of `from`.
class Churner {
public:
    Churner(quint16 port, int held, const char* from = "127.0.0.1", int maxCycles = 100000,
            int maxSeconds = 20, int spread = 1)
        : mThread([=, this] { Run(port, held, from, maxCycles, maxSeconds, spread); }) {}

    ~Churner() {
        mStop = true;
        mThread.join();
    }

    int Cycles() const { return mCycles; }
    bool Running() const { return mRunning; }

private:
    static int Open(quint16 port, const char* from) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Run(quint16 port, int held, const char* from, int maxCycles, int maxSeconds, int spread) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
        std::vector<pollfd> open;
        int next = 0;
        char address[32];
        while (!mStop && mCycles < maxCycles && std::chrono::steady_clock::now() < end) {
            while (static_cast<int>(open.size()) < held) {
                const int k = next++ % spread;
                std::snprintf(address, sizeof address, "127.1.%d.%d", k / 250, 1 + k % 250);
                const int fd = Open(port, spread > 1 ? address : from);
                if (fd < 0)
                    break;
                open.push_back({fd, POLLIN, 0});
            }
            if (::poll(open.data(), open.size(), 20) <= 0)
                continue;
            for (auto it = open.begin(); it != open.end();) {
                char byte;
                if (it->revents != 0 && ::recv(it->fd, &byte, 1, 0) <= 0) {
                    ::close(it->fd);
                    it = open.erase(it);
                    ++mCycles;
                } else {
                    ++it;
                }
            }
        }
        for (const pollfd& entry : open)
            ::close(entry.fd);
        mRunning = false;
    }

    std::atomic<bool> mStop{false};
    std::atomic<bool> mRunning{true};
    std::atomic<int> mCycles{0};
    std::thread mThread;
};
