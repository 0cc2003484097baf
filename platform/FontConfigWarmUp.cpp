#include "platform/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

// Qt reads the same default configuration through FcInit when it first needs a font; once it
// is loaded, that call returns at once.
FontConfigWarmUp::FontConfigWarmUp() : mThread([] { FcInit(); }) {}

FontConfigWarmUp::~FontConfigWarmUp() {
    Wait();
}

void FontConfigWarmUp::Wait() {
    if (mThread.joinable())
        mThread.join();
}
