#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <map>

namespace net {

// The places a listener has for connections, and who makes room for a newcomer: the rule
// both the rigctld server and the page keep, from the moment a connection is accepted.
//
// At most `total` connections, of which at most `perAddress` from one address. A newcomer
// from an address that has its fill takes the place of that address's connection that has
// the least standing and has been quiet longest; when every place is taken, of anyone's. A
// connection that is kept (a page that proved its access, a rigctld client that polls) is
// never pushed out; one that is proving its access only when no idle one is left, so that
// a stranger's idle connections cannot push the owner out while its access is on the way.
// A newcomer for whom nobody may be pushed out is turned away.
class ConnectionSlots {
public:
    enum class Standing { Idle, Proving, Kept };

    struct Rules {
        int total = 16;
        int perAddress = 8;
        // Whether kept connections count towards their address's share.
        bool keptCountPerAddress = true;
        // A connection heard from within this time is kept (0: none is kept for that).
        qint64 heardKeepsMs = 0;
    };

    explicit ConnectionSlots(const Rules& rules);

    // A place for `socket`, pushing out whom the rules let go; false when there is none (the
    // caller closes the newcomer then).
    bool Take(QTcpSocket* socket);
    void SetStanding(const QTcpSocket* socket, Standing standing);
    // The connection sent something: of its standing, it is the last to be let go.
    void Heard(const QTcpSocket* socket);
    // Connections open now.
    int Count();
    // Called for each connection pushed out, in place of aborting it.
    void OnPushedOut(std::function<void(QTcpSocket*)> pushOut) { mPushOut = std::move(pushOut); }

private:
    struct Slot {
        QPointer<QTcpSocket> socket;
        QString address;
        Standing standing = Standing::Idle;
        qint64 heardMs = 0;
        bool everHeard = false;
    };
    void DropClosed();
    Standing Effective(const Slot& slot, qint64 nowMs) const;
    // Pushes out the weakest connection (of `address`, of anyone when empty); false when
    // none may go.
    bool PushOut(const QString& address);

    Rules mRules;
    QElapsedTimer mClock;
    std::map<quint64, Slot> mSlots;
    quint64 mNextSerial = 1;
    std::function<void(QTcpSocket*)> mPushOut;
};

} // namespace net
