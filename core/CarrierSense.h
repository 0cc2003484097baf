#pragma once

#include <optional>

// What tells the unit whether its channel is busy. The unit has no carrier-detect line; the
// receive audio (audio/) derives one from the level of the radio's output.
class CarrierSense {
public:
    virtual ~CarrierSense() = default;
    // True while a signal holds the channel open, false while it is quiet; nothing while no
    // audio is captured for it (off).
    virtual std::optional<bool> ChannelBusy() const = 0;
};
