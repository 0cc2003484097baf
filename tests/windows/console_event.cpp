// velmo-console-event.exe PROGRAM.exe break|close|c
//
// Delivers a console control event to a running program the way Windows' console host
// does: a new thread in that process at kernelbase's CtrlRoutine, with the event as its
// argument, which calls the handlers the program set with SetConsoleCtrlHandler.
// Wine 8 has no other way to send Ctrl+Break (GenerateConsoleCtrlEvent fails there) and
// none to close a console under test. Exit code 0 when the thread was started, 1 when
// that failed, 2 when no such program runs, 3 on bad arguments.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

namespace {
DWORD FindProcess(const char* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    DWORD found = 0;
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, name) == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}
} // namespace

int main(int argc, char** argv) {
    DWORD event = 0;
    if (argc == 3 && std::strcmp(argv[2], "break") == 0)
        event = CTRL_BREAK_EVENT;
    else if (argc == 3 && std::strcmp(argv[2], "close") == 0)
        event = CTRL_CLOSE_EVENT;
    else if (argc == 3 && std::strcmp(argv[2], "c") == 0)
        event = CTRL_C_EVENT;
    else {
        std::fprintf(stderr, "usage: velmo-console-event PROGRAM.exe break|close|c\n");
        return 3;
    }

    DWORD id = FindProcess(argv[1]);
    if (!id) {
        std::fprintf(stderr, "velmo-console-event: no process %s\n", argv[1]);
        return 2;
    }
    // kernelbase is mapped at the same address in every process of a session.
    FARPROC routine = GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine");
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, id);
    HANDLE thread = routine && process
        ? CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(
                                 reinterpret_cast<void*>(routine)),
                             reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr)
        : nullptr;
    if (!thread) {
        std::fprintf(stderr, "velmo-console-event: cannot start the handler in %s (error %lu)\n",
                     argv[1], GetLastError());
        return 1;
    }
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
