/*
 * Polls a port for input, alternating checks with the caller's pause until input arrives, the
 * pauses run out or giveUp ends it.
 */
#include "device/CharacterWait.h"

#include "platform/TComPort.h"

bool WaitForCharacter(TComPort& port, int allowedPauses, const std::function<void()>& pause,
                      const std::function<bool()>& giveUp) {
    if (port.InputCount() > 0)
        return true;
    for (int pauses = 1; pauses <= allowedPauses; ++pauses) {
        pause();
        // With allowedPauses 2 the order is check, pause, check, pause, fail.
        if (pauses == allowedPauses || (giveUp && giveUp()))
            break;
        if (port.InputCount() > 0)
            return true;
    }
    return false;
}
