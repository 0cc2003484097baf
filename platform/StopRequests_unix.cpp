#include "platform/StopRequests.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

// The handler only writes the signal's number into a pipe, the one thing that is safe there;
// the event loop reads it.
namespace {
int gPipe[2] = {-1, -1};

void Handle(int signalNumber) {
    const int saved = errno;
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

StopRequests::StopRequests(bool reload, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the pipe for signals");
    d->notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(gPipe[0], &number, 1) == 1) {
            if (number == SIGHUP)
                emit Reload();
            else
                emit Stop();
        }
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
