#include "platform/StopRequests.h"

#include <QMetaObject>
#include <QPointer>

#include <windows.h>

#include <atomic>

// Windows calls the handler on a thread of its own; the request goes to the object's thread
// through its event loop. For closing the console, logging off and shutting down, Windows
// ends the process as soon as the handler returns (with an exit code of its own), so the
// handler waits (a few seconds at most) until the program has finished, that is closed the
// port, and then a little longer, so that the program's own return ends the process with
// its own exit code.
namespace {
std::atomic<StopRequests*> gInstance{nullptr};
std::atomic<bool> gRequested{false};
HANDLE gFinished = nullptr;

// Windows gives a handler 5 s for these events before it ends the process regardless.
constexpr DWORD kGraceMs = 4000;
constexpr DWORD kReturnMs = 800;

BOOL WINAPI Handle(DWORD type) {
    StopRequests* const instance = gInstance.load();
    if (!instance)
        return FALSE;
    gRequested = true;
    QMetaObject::invokeMethod(instance, &StopRequests::Stop, Qt::QueuedConnection);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        if (::WaitForSingleObject(gFinished, kGraceMs) == WAIT_OBJECT_0)
            ::Sleep(kReturnMs);
    }
    return TRUE;
}
} // namespace

struct StopRequests::Private {};

bool StopRequests::CanReload() {
    return false;
}

bool StopRequests::Requested() {
    return gRequested;
}

StopRequests::StopRequests(bool, QObject* parent) : QObject(parent) {
    gFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gInstance = this;
    ::SetConsoleCtrlHandler(Handle, TRUE);
}

StopRequests::~StopRequests() {
    gInstance = nullptr;
    ::SetEvent(gFinished);
}
