#include "net/CommandQueue.h"

#include <algorithm>

namespace net {

void CommandQueue::Push(const QObject* owner, Job job) {
    mJobs.push_back({owner, std::move(job)});
}

void CommandQueue::Run() {
    if (mRunning)
        return;
    mRunning = true;
    // A job that throws must not leave the queue stuck as running.
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } done{mRunning};
    while (!mJobs.empty()) {
        Job job = std::move(mJobs.front().job);
        mJobs.pop_front();
        job();
    }
}

void CommandQueue::Forget(const QObject* owner) {
    std::erase_if(mJobs, [owner](const Entry& entry) { return entry.owner == owner; });
}

} // namespace net
