/*
 * Push files jobs per connection, Run takes them in turn, and a zero-interval timer carries
 * leftovers into a later event loop pass. Push alone starts nothing, so Run or Schedule must
 * follow.
 */
#include "net/CommandQueue.h"

#include <algorithm>

namespace net {

CommandQueue::CommandQueue() {
    mNextRound.setSingleShot(true);
    mNextRound.setInterval(0);
    QObject::connect(&mNextRound, &QTimer::timeout, &mNextRound, [this] { Run(); });
}

void CommandQueue::Push(const QObject* owner, quint64 connection, Job job) {
    const Key key{owner, connection};
    std::deque<Job>& jobs = mJobs[key];
    // Tested before the append: an empty list means this key holds no turn yet.
    if (jobs.empty())
        mTurns.push_back(key);
    jobs.push_back(std::move(job));
}

void CommandQueue::Run() {
    if (mRunning)
        return;
    mRunning = true;
    // A job that throws must not leave the queue stuck as running, nor its round unfinished.
    struct Done {
        CommandQueue& queue;
        ~Done() {
            queue.mRunning = false;
            if (!queue.mTurns.empty())
                queue.Schedule();
        }
    } done{*this};
    // The count is fixed up front: with A1, A2 and B1 waiting, this round runs A1 and B1. A job
    // calling Forget can empty mTurns early.
    for (auto turns = mTurns.size(); turns > 0 && !mTurns.empty(); --turns) {
        const Key key = mTurns.front();
        mTurns.pop_front();
        const auto it = mJobs.find(key);
        if (it == mJobs.end() || it->second.empty())
            continue;
        // Moved out first, because the job itself may call Push or Forget and change both
        // containers.
        Job job = std::move(it->second.front());
        it->second.pop_front();
        // Its next command waits for everyone else's turn.
        if (it->second.empty())
            mJobs.erase(it);
        else
            mTurns.push_back(key);
        job();
    }
}

void CommandQueue::Schedule() {
    if (!mNextRound.isActive())
        mNextRound.start();
}

void CommandQueue::Forget(const QObject* owner) {
    std::erase_if(mTurns, [owner](const Key& key) { return key.first == owner; });
    std::erase_if(mJobs, [owner](const auto& entry) { return entry.first.first == owner; });
}

} // namespace net
