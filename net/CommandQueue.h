#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <utility>

namespace net {

// The one queue through which every network face reaches the unit: the rigctld clients and
// the pages take turns, one command each, so that a connection with a long burst of commands
// holds up the others by one command at most. A connection's own commands run in the order
// they arrived. A run is one round of turns; the next round waits for the event loop, so that
// what the other connections sent meanwhile is read and takes its turn in that round.
// A command may open a nested event loop (a box in the window); what arrives meanwhile waits
// for the outer run instead of running inside it.
class CommandQueue {
public:
    using Job = std::function<void()>;

    CommandQueue();

    // Appends a job of connection `connection` of `owner` (the server that queued it, to
    // forget it by).
    void Push(const QObject* owner, quint64 connection, Job job);
    // Runs one round: the first waiting job of each connection that had one when it began,
    // in turn order. Returns at once when a run is already under way further up the stack.
    // What is left runs from the event loop.
    void Run();
    // Runs the next round from the event loop.
    void Schedule();
    // Drops every waiting job of `owner`, as when a server closes.
    void Forget(const QObject* owner);
    bool Running() const { return mRunning; }
    bool Empty() const { return mTurns.empty(); }

private:
    using Key = std::pair<const QObject*, quint64>;
    // Each connection with waiting jobs, once, in the order of their turns.
    std::deque<Key> mTurns;
    std::map<Key, std::deque<Job>> mJobs;
    bool mRunning = false;
    QTimer mNextRound;
};

} // namespace net
