#include "platform/HandOver.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
constexpr int kExitNoStation = 1;

// One argument as the C runtime's parser reads it back: backslashes count only before a
// quote, so those get doubled there and at the end.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}
} // namespace

// No exec on Windows: the station runs as a child in the same console, with the handles
// inherited, and its exit code becomes this program's.
int HandOverToStation(int, char**) {
    std::wstring self(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) ==
           self.size())
        self.resize(2 * self.size());
    self.resize(length);
    const std::wstring station =
        self.substr(0, self.find_last_of(L"\\/") + 1) + L"velmo-station.exe";

    std::wstring line;
    appendQuoted(line, station);
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; arguments && i < count; ++i) {
        if (std::wstring(arguments[i]) != L"--headless") {
            line += L' ';
            appendQuoted(line, arguments[i]);
        }
    }
    ::LocalFree(arguments);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(station.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        std::fprintf(stderr,
                     "velmo-terminal: --headless runs %ls, which cannot be started (error %lu)\n",
                     station.c_str(), ::GetLastError());
        return kExitNoStation;
    }
    // Ctrl+C reaches both processes in a console: the station ends itself cleanly, and
    // this one waits for it rather than ending first.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = kExitNoStation;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return static_cast<int>(exitCode);
}
