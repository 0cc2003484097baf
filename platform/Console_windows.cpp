#include "platform/Console.h"

#include <windows.h>

#include <cstdio>

namespace {
bool hasStream(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
} // namespace

void PrepareConsole() {
    // A GUI program starts without standard streams unless they were redirected; then it
    // writes into its parent's console, for --help and errors on the command line.
    if (!hasStream(STD_OUTPUT_HANDLE) && !hasStream(STD_ERROR_HANDLE) &&
        ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    ::SetConsoleOutputCP(CP_UTF8);
    // Colours by escape sequence, for the QR code drawn on the console.
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode))
        ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

namespace {
// _isatty is true for NUL too; only a console has a console mode.
bool isConsole(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}
} // namespace

bool StandardErrorIsTerminal() {
    return isConsole(STD_ERROR_HANDLE);
}

bool StandardOutputIsTerminal() {
    return isConsole(STD_OUTPUT_HANDLE);
}
