#include "platform/StopRequests.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <vector>

// The handler only writes the signal's number into a pipe, the one thing that is safe there;
// the event loop reads it.
namespace {
int gPipe[2] = {-1, -1};
std::atomic<bool> gRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void Handle(int signalNumber) {
    const int saved = errno;
    if (signalNumber != SIGHUP)
        gRequested.store(true, std::memory_order_relaxed);
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe means the same signals are already waiting; losing one more is harmless.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &number, 1);
    errno = saved;
}
} // namespace

struct StopRequests::Private {
    QSocketNotifier* notifier = nullptr;
    std::vector<int> signalNumbers;
};

bool StopRequests::CanReload() {
    return true;
}

bool StopRequests::Requested() {
    return gRequested.load(std::memory_order_relaxed);
}

StopRequests::StopRequests(bool reload, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the pipe for signals");
    d->notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        // Whatever came while the program was busy (a reload that reconnects, an exchange)
        // is acted on once: a storm of SIGHUPs is one reload, not hundreds.
        bool reload = false;
        bool stop = false;
        unsigned char numbers[256];
        ssize_t count = 0;
        while ((count = ::read(gPipe[0], numbers, sizeof numbers)) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                (numbers[i] == SIGHUP ? reload : stop) = true;
        }
        if (stop)
            emit Stop();
        else if (reload)
            emit Reload();
    });
    d->signalNumbers = {SIGTERM, SIGINT};
    if (reload)
        d->signalNumbers.push_back(SIGHUP);
    for (const int number : d->signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = Handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

StopRequests::~StopRequests() {
    for (const int number : d->signalNumbers)
        ::signal(number, SIG_DFL);
    delete d->notifier;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}
