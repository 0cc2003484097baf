#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding just like a crash: abort, so that libFuzzer keeps the input
// and the run fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__,           \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Every byte from the serial line or a file becomes one character, as on the line itself.
inline QString Latin1Text(const unsigned char* data, size_t size) {
    return QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}
