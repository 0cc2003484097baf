/*
 * Keeps a table of open connections keyed by a rising serial and frees places in it on demand.
 * Take clears out closed sockets, then checks the address's share and the total, calling PushOut
 * where a limit is reached. PushOut ranks entries by Effective, which combines the standing last
 * set with the time last heard, measured on one shared clock.
 */
#include "net/ConnectionSlots.h"

#include <QHostAddress>

#include <algorithm>

namespace net {

ConnectionSlots::ConnectionSlots(const Rules& rules) : mRules(rules) {
    mClock.start();
    mPushOut = [](QTcpSocket* socket) { socket->abort(); };
}

bool ConnectionSlots::Take(QTcpSocket* socket) {
    DropClosed();
    const QString address = socket->peerAddress().toString();
    const qint64 now = mClock.elapsed();
    const int fromAddress =
        static_cast<int>(std::count_if(mSlots.begin(), mSlots.end(), [&](const auto& entry) {
            return entry.second.address == address &&
                   (mRules.keptCountPerAddress || Effective(entry.second, now) != Standing::Kept);
        }));
    if (fromAddress >= mRules.perAddress && !PushOut(address))
        return false;
    // A push-out for the address has already freed a place: with 16 of 16 taken, the size is now
    // 15 and nobody else has to go.
    if (static_cast<int>(mSlots.size()) >= mRules.total && !PushOut(QString()))
        return false;
    // The newcomer's quiet time starts now, but with everHeard false the heard rule cannot keep it
    // yet.
    mSlots[mNextSerial++] = Slot{socket, address, Standing::Idle, now, false};
    return true;
}

void ConnectionSlots::SetStanding(const QTcpSocket* socket, Standing standing) {
    for (auto& [serial, slot] : mSlots)
        if (slot.socket == socket)
            slot.standing = standing;
}

void ConnectionSlots::Heard(const QTcpSocket* socket) {
    for (auto& [serial, slot] : mSlots) {
        if (slot.socket == socket) {
            slot.heardMs = mClock.elapsed();
            slot.everHeard = true;
        }
    }
}

int ConnectionSlots::Count() {
    DropClosed();
    return static_cast<int>(mSlots.size());
}

void ConnectionSlots::DropClosed() {
    std::erase_if(mSlots, [](const auto& entry) {
        const QTcpSocket* socket = entry.second.socket;
        // The QPointer turns null once its socket is destroyed.
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    });
}

ConnectionSlots::Standing ConnectionSlots::Effective(const Slot& slot, qint64 nowMs) const {
    // Only Idle is raised, so a Proving connection stays Proving however recently it was heard.
    // With heardKeepsMs 5000 and heardMs 1000, Kept lasts through 5999.
    if (slot.standing == Standing::Idle && mRules.heardKeepsMs > 0 && slot.everHeard &&
        nowMs - slot.heardMs < mRules.heardKeepsMs)
        return Standing::Kept;
    return slot.standing;
}

bool ConnectionSlots::PushOut(const QString& address) {
    const qint64 now = mClock.elapsed();
    auto weakest = mSlots.end();
    for (auto it = mSlots.begin(); it != mSlots.end(); ++it) {
        if (!address.isEmpty() && it->second.address != address)
            continue;
        const Standing standing = Effective(it->second, now);
        if (standing == Standing::Kept)
            continue;
        if (weakest == mSlots.end()) {
            weakest = it;
            continue;
        }
        const Standing least = Effective(weakest->second, now);
        // Relies on the enum order Idle < Proving < Kept; on a full tie the lower serial, the
        // earlier arrival, goes.
        if (standing < least || (standing == least && it->second.heardMs < weakest->second.heardMs))
            weakest = it;
    }
    if (weakest == mSlots.end())
        return false;
    QPointer<QTcpSocket> socket = weakest->second.socket;
    // Erased before the callback runs, so the callback finds the table already without this entry.
    mSlots.erase(weakest);
    if (socket)
        mPushOut(socket);
    return true;
}

} // namespace net
