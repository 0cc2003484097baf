#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace web {

// Who may use the page. A page on any web site can make the browser send requests to the
// station, and a site whose name is made to point at the station's address (DNS rebinding) is
// even the same origin to the browser; so a request must name this program in its Host
// header, and a WebSocket must come from the page's own origin. Off loopback every page must
// also prove the access token.
struct AccessRules {
    quint16 port = 0;
    bool loopback = true;
    bool tls = false;
    // Required from everyone when not empty.
    QString token;
    // Off loopback, the names the station answers to, in lower case: bare ("shack",
    // "shack.local"), which then go with the listening port or none, or with a port of their
    // own ("radio.example.org:443"), for a reverse proxy or a forwarded port.
    QList<QByteArray> names;
    // Off loopback, the station's own addresses.
    QList<QHostAddress> addresses;
};

// On loopback the Host header must be localhost, 127.0.0.1 or [::1] with the port (without it
// only on the scheme's default port); elsewhere one of the station's own names or addresses.
bool HostAllowed(const QByteArray& host, const AccessRules& rules);

// Whether a Host header is an address literal ("192.0.2.7:8080", "[2001:db8::1]"), for which
// the station's addresses may be looked up afresh when they changed.
bool HostIsAddress(const QByteArray& host);

// The page's own origin for this Host: "http://127.0.0.1:8080".
QByteArray OwnOrigin(const QByteArray& host, const AccessRules& rules);

// An Origin header that is the page's own; an absent one is not.
bool OriginAllowed(const QByteArray& origin, const QByteArray& host, const AccessRules& rules);

// Compares without a time that tells how much of a guess was right.
bool SameSecret(const QByteArray& a, const QByteArray& b);

// A token fit for a settings file: 16 to 128 of A-Z a-z 0-9 - _.
bool TokenWellFormed(const QString& token);

// What a browser keeps after a login, in its storage for the page's own origin, and shows
// over the page's WebSocket: a random nonce and its keyed hash under the token. It proves the
// token without being it, needs no memory here, survives a restart, and is void once the
// token changes.
QByteArray MakeAccess(const QString& token);
bool AccessValid(const QByteArray& access, const QString& token);

// Slows down guessing: after kFreeTries wrong tokens from one address, each further one makes
// it wait twice as long as the last (1 s, 2 s, 4 s ... up to kMaxWaitMs). Remembers at most
// kMaxAddresses addresses; when full, it forgets the quietest address that is not held back,
// so that other addresses cannot free a blocked one. Guessing from many addresses meets a
// bound for the whole station: past kStationFreeTries wrong tokens within kStationWindowMs
// (spent as a bucket that refills at that rate), every address is held back.
//
// Held back means that what it shows is looked at only after HoldMs, and its answer waits as
// long, the right token's as a wrong one's: an owner who shares the address (a NAT, a reverse
// proxy) with a guesser still gets in within seconds, while one address can try no more
// tokens at once than it may hold connections, and the station no more than it has places.
class GuessThrottle {
public:
    static constexpr int kFreeTries = 3;
    static constexpr qint64 kMaxWaitMs = 60 * 1000;
    static constexpr qint64 kMaxHoldMs = 2 * 1000;
    static constexpr int kMaxAddresses = 1024;
    static constexpr int kStationFreeTries = 30;
    static constexpr qint64 kStationWindowMs = 60 * 1000;

    // Milliseconds the address must still wait; 0 when it may try now.
    qint64 WaitMs(const QString& address, qint64 nowMs) const;
    // How long a token from the address is held before it is looked at and answered; 0 for
    // at once.
    qint64 HoldMs(const QString& address, qint64 nowMs) const;
    // Whether the station as a whole has seen more wrong tokens of late than its bound.
    bool StationHeld(qint64 nowMs) const;
    void Failed(const QString& address, qint64 nowMs);
    // The right token from the address: its wrong ones are forgotten unless it is held back.
    void Succeeded(const QString& address);

private:
    struct Record {
        int failures = 0;
        qint64 lastMs = 0;
        qint64 blockedUntilMs = 0;
    };
    double StationLoad(qint64 nowMs) const;

    QHash<QString, Record> mRecords;
    double mStationLoad = 0;
    qint64 mStationAtMs = 0;
};

} // namespace web
