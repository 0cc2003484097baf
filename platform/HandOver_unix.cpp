/*
 * Replaces this process, through execv, with the station beside its own program file and passes on
 * the other arguments; it returns only on failure.
 */
#include "platform/HandOver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
// Exit code when --headless finds no station to hand over to (a wrong command line gives 2).
constexpr int kExitNoStation = 1;
} // namespace

int HandOverToStation(int argc, char** argv) {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? static_cast<size_t>(length) : 0);
    // The cut keeps the slash: /opt/a/velmo-terminal gives /opt/a/velmo-station.
    const std::string station = self.substr(0, self.rfind('/') + 1) + "velmo-station";
    std::vector<char*> arguments{const_cast<char*>(station.c_str())};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") != 0)
            arguments.push_back(argv[i]);
    }
    // execv finds the end of the list by this null pointer.
    arguments.push_back(nullptr);
    ::execv(station.c_str(), arguments.data());
    // A successful execv does not return, so errno here holds the reason it failed.
    std::fprintf(stderr, "velmo-terminal: --headless runs %s, which cannot be started: %s\n",
                 station.c_str(), std::strerror(errno));
    return kExitNoStation;
}
