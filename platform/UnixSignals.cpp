/*
 * Carries signals from the handler through a pipe to the event loop, where Read emits them as
 * Received. The pipe is global because a handler gets no object, so handlers may be installed only
 * while it exists.
 */
#include "platform/UnixSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {
int gPipe[2] = {-1, -1};

void Handle(int signalNumber) {
    // write may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe means the same signals are already waiting; losing one more is harmless.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &number, 1);
    errno = saved;
}
} // namespace

UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    // Non-blocking on both ends: the handler can't hang on a full pipe, and Read stops at an empty
    // one.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the pipe for signals");
    mNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &UnixSignals::Read);
    for (const int number : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = Handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
        mSignals.push_back(number);
    }
}

UnixSignals::~UnixSignals() {
    // The handlers go first, so none writes to a closed pipe.
    for (const int number : mSignals)
        ::signal(number, SIG_DFL);
    delete mNotifier;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void UnixSignals::Read() {
    unsigned char number = 0;
    while (::read(gPipe[0], &number, 1) == 1)
        emit Received(number);
}
