#pragma once

#include <QString>

namespace audio {

// What a face shows of the receive audio: whether it is set up, whether the device delivers,
// what was last said about a device that does not, and the carrier detect.
struct AudioStatus {
    bool on = false;
    bool active = false;
    // The German line about the device while it is missing or failed; empty while it delivers.
    QString message;
    bool busy = false;

    bool operator==(const AudioStatus&) const = default;
};

} // namespace audio
