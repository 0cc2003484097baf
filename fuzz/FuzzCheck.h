#pragma once

#include "platform/Windows1252.h"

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

// Every byte of a settings file becomes one character, as for a file that is no UTF-8.
inline QString Latin1Text(const unsigned char* data, size_t size) {
    return QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Every byte from the serial line becomes one character of the line's code, as the port reads it.
inline QString LineText(const unsigned char* data, size_t size) {
    return DecodeWindows1252(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
}
