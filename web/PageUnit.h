#pragma once

#include "audio/AudioStatus.h"
#include "web/PageMessage.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

class RadioUnit;
namespace net {
class CommandQueue;
class Station;
} // namespace net

namespace web {

// The unit as the pages see it: runs their commands, each in its turn with the rigctld
// clients' in the program's one queue, and says its state at every change by any face. The
// window's busy state refuses a command at once, and no command opens a box. A page has at
// most kMaxWaiting commands waiting.
class PageUnit : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWaiting = 32;

    // `unit` is shown and tuned; `station` runs what talks to the board. `watched` says
    // whether any page sees the state now.
    PageUnit(RadioUnit& unit, net::Station& station, net::CommandQueue& queue,
             std::function<bool()> watched, QObject* parent = nullptr);
    ~PageUnit() override;

    // The state as it is now: {"art":"zustand",...}.
    QByteArray State() const;
    // A command of page `page`; its answer comes as Answered, at once when the window is
    // busy. False when the page has too many waiting already.
    bool Take(quint64 page, const PageCommand& command);
    // The page has gone: it asks for nothing any more.
    void Forget(quint64 page);
    // The receive audio as the state's "ton" says it.
    void SetAudio(const audio::AudioStatus& status);
    const audio::AudioStatus& Audio() const { return mAudio; }

signals:
    void Answered(quint64 page, const QByteArray& answer);
    // The state changed since it was last said.
    void StateChanged(const QByteArray& state);

private:
    void Run(quint64 page, const PageCommand& command);
    QString Execute(const PageCommand& command, QString& text);
    void ScheduleState();
    void SendState();

    RadioUnit& mUnit;
    net::Station& mStation;
    net::CommandQueue& mQueue;
    std::function<bool()> mWatched;
    // Commands of each page waiting in the queue.
    std::map<quint64, int> mWaiting;
    QTimer mStateTimer;
    QByteArray mLastState;
    audio::AudioStatus mAudio;
};

} // namespace web
