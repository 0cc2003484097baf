#pragma once

#include "audio/AudioFrame.h"

#include <deque>

namespace audio {

// What waits for one listener (a page) that reads slower than the audio comes: never more
// than kMaxMs of it. Past that the oldest frame goes, so a slow reader hears the present
// with a gap rather than the past ever later, and its memory stays bounded whatever it does.
// Header only: the page's server keeps one per page without linking the capture.
class ListenerQueue {
public:
    static constexpr int kMaxMs = 250;
    static constexpr int kMaxFrames = kMaxMs / kFrameMs;

    // Adds a frame, dropping the oldest while the queue would hold more than kMaxMs.
    void Push(SharedFrame frame) {
        if (!frame)
            return;
        while (static_cast<int>(mFrames.size()) >= kMaxFrames) {
            mFrames.pop_front();
            ++mDropped;
        }
        mFrames.push_back(std::move(frame));
    }
    // The oldest frame, taken off; null when empty.
    SharedFrame Pop() {
        if (mFrames.empty())
            return {};
        SharedFrame frame = std::move(mFrames.front());
        mFrames.pop_front();
        return frame;
    }
    bool Empty() const { return mFrames.empty(); }
    int Size() const { return static_cast<int>(mFrames.size()); }
    int QueuedMs() const { return Size() * kFrameMs; }
    // Frames dropped since made.
    qint64 Dropped() const { return mDropped; }
    void Clear() { mFrames.clear(); }

private:
    std::deque<SharedFrame> mFrames;
    qint64 mDropped = 0;
};

} // namespace audio
