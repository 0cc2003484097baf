#pragma once

#include <thread>

// The system's font configuration, read on a thread of its own while the application object
// is made. Reading it takes fontconfig some milliseconds, and the window needs it for its
// first text; done beside the application's own start-up, it no longer holds up the first
// paint. One per program, made before the application object; the window waits for it
// (WaitForFonts) just before it first asks for a font, so that nothing asks while the
// configuration is still being read.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Returns once the configuration is read; at once when no warm-up runs.
    static void WaitForFonts();

private:
    void Wait();

    std::thread mThread;
};
