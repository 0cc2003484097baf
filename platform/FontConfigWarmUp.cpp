#include "platform/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

namespace {
FontConfigWarmUp* running = nullptr;
} // namespace

// Qt reads the same default configuration through FcInit when it first needs a font; once it
// is loaded, that call returns at once.
FontConfigWarmUp::FontConfigWarmUp() : mThread([] { FcInit(); }) {
    running = this;
}

FontConfigWarmUp::~FontConfigWarmUp() {
    Wait();
    if (running == this)
        running = nullptr;
}

void FontConfigWarmUp::WaitForFonts() {
    if (running)
        running->Wait();
}

void FontConfigWarmUp::Wait() {
    if (mThread.joinable())
        mThread.join();
}
