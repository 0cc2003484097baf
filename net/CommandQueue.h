#pragma once

#include <QObject>

#include <deque>
#include <functional>

namespace net {

// The one queue through which every network face reaches the unit: the rigctld clients and
// the pages take their turn in the order their commands arrived, one command at a time. A
// command may open a nested event loop (a box in the window); what arrives meanwhile waits
// for the outer run instead of running inside it.
class CommandQueue {
public:
    using Job = std::function<void()>;

    // Appends a job of `owner` (the server that queued it, to forget it by).
    void Push(const QObject* owner, Job job);
    // Runs the waiting jobs in order, including those they queue; returns at once when a run
    // is already under way further up the stack.
    void Run();
    // Drops every waiting job of `owner`, as when a server closes.
    void Forget(const QObject* owner);
    bool Running() const { return mRunning; }

private:
    struct Entry {
        const QObject* owner;
        Job job;
    };
    std::deque<Entry> mJobs;
    bool mRunning = false;
};

} // namespace net
