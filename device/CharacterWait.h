#pragma once

#include <functional>

class TComPort;

// The wait for one character of a reply. It asks the port for waiting input and, while there
// is none, takes one pause and asks again. The wait has failed after its last allowed pause,
// even when a character came in during that pause: the port is not asked once more, so the
// limit counts pauses exactly. A character already waiting needs no pause at all.
// `pause` is one pause; an exchange with the board pauses on the port (TComPort::WaitForInput).
// `giveUp`, asked after every pause, ends the wait at once (the program is to end).
bool WaitForCharacter(TComPort& port, int allowedPauses, const std::function<void()>& pause,
                      const std::function<bool()>& giveUp = {});
