#pragma once

#include "net/Station.h"

#include <QByteArray>
#include <QByteArrayView>

namespace net {

// The answer to one command line of the rigctld protocol.
struct RigctlReply {
    // One or more lines, each ending in LF; empty only for a blank line.
    QByteArray text;
    // The client said goodbye: send text, then close the connection.
    bool close = false;
};

// Answers command lines as Hamlib's rigctld would for a single-VFO FM unit on 2 m. One
// object serves every client of a server: what rigctld keeps for the rig rather than for a
// connection (the lock on mode changes) is shared by them all, for the program's run.
class RigctlProtocol {
public:
    explicit RigctlProtocol(Station& station) : mStation(station) {}

    // `line` comes without its LF; one trailing CR is dropped, and blanks around and between
    // the words do not count. A line of nothing but blanks gets an empty reply (Hamlib's own
    // server answers it with nothing too); every other line gets exactly one reply, so the
    // stream never gets out of step. A get answers its value lines, a set "RPRT 0", a
    // failure "RPRT -n"; a leading '+', ';', '|' or ',' asks for the extended reply, which
    // names the command and its arguments, labels the values and always ends in an RPRT
    // line. Commands that need the unit or change the window are refused with kRigBusy while
    // the station is busy; nothing reaches the station with a value it could not use.
    RigctlReply Answer(QByteArrayView line);

    // Set by a client's "\set_lock_mode 1": mode changes are then answered and ignored.
    bool LockMode() const { return mLockMode; }

private:
    Station& mStation;
    bool mLockMode = false;
};

// True for a line that a browser sends and a rigctld client never does: an HTTP request line
// ("POST / HTTP/1.1") or a header line ("Host: 127.0.0.1:4532"); no rigctld command has a
// colon in its first word.
bool IsHttpLine(QByteArrayView line);

} // namespace net
