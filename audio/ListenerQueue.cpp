/*
 * Keeps shared frames first in, first out: with 20 ms frames the limit is 250 / 20 = 12, so a
 * thirteenth push evicts the front one.
 */
#include "audio/ListenerQueue.h"

namespace audio {

void ListenerQueue::Push(SharedFrame frame) {
    if (!frame)
        return;
    while (static_cast<int>(mFrames.size()) >= kMaxFrames) {
        mFrames.pop_front();
        ++mDropped;
    }
    mFrames.push_back(std::move(frame));
}

SharedFrame ListenerQueue::Pop() {
    if (mFrames.empty())
        return {};
    SharedFrame frame = std::move(mFrames.front());
    mFrames.pop_front();
    return frame;
}

} // namespace audio
