#pragma once

#include <thread>

// The system's font configuration, read on a thread of its own while the application object
// is made. Reading it takes fontconfig some milliseconds, and the window needs it for its
// first text; done beside the application's own start-up, it no longer holds up the first
// paint. Wait() before the first widget is made, so that nothing asks for fonts while the
// configuration is still being read.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    void Wait();

private:
    std::thread mThread;
};
