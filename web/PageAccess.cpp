/*
 * Decides who may use the page: by the Host header, by the Origin header, and by an access value
 * computed from the token. An access value is a random nonce and a keyed hash of it, joined by a
 * dot, so it can be checked from the token alone without a list of issued values. GuessThrottle
 * counts failed tries per address and for the whole station; its answers depend on the time the
 * caller passes in, and Failed and Succeeded must be told how each try ended.
 */
#include "web/PageAccess.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace web {

namespace {

quint16 DefaultPort(const AccessRules& rules) {
    return rules.tls ? 443 : 80;
}

// This alphabet has no dot, so the first dot in an access value always ends the nonce.
constexpr auto kAccessEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr qsizetype kNonceBytes = 16;

// Hashes the nonce in its encoded form, so a check needs no decoding. The token is the key:
// changing it voids every value made before.
QByteArray AccessHash(const QByteArray& nonce, const QString& token) {
    return QMessageAuthenticationCode::hash("velmo-zugang." + nonce, token.toUtf8(),
                                            QCryptographicHash::Sha256)
        .toBase64(kAccessEncoding);
}

// A Host header taken apart: the name ("shack", "192.0.2.7", "[::1]") and the port as
// written, empty when none. False when it is no host at all.
bool SplitHost(const QByteArray& host, QByteArray& name, QByteArray& port) {
    // A bracketed IPv6 address holds colons of its own, so the port is looked for only behind the
    // bracket. "[::1]:8080" gives "[::1]" and "8080"; an unbracketed "fe80::1" splits at its first
    // colon and fails as the port ":1" is not all digits.
    qsizetype colon = -1;
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return false;
            colon = close + 1;
        }
    } else {
        colon = host.indexOf(':');
    }
    name = colon < 0 ? host : host.left(colon);
    port = colon < 0 ? QByteArray() : host.mid(colon + 1);
    if (name.isEmpty() || (colon >= 0 && port.isEmpty()))
        return false;
    return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(name.begin(), name.end(), [](char c) {
               // Bytes from 128 up fail here whether char is signed or not.
               return c > ' ' && c < 127 && c != ',' && c != '/' && c != '@';
           });
}

bool Literal(const QByteArray& name, QHostAddress& address) {
    if (name.startsWith('['))
        return name.endsWith(']') && address.setAddress(QString::fromLatin1(name.mid(1, name.size() - 2))) &&
               address.protocol() == QAbstractSocket::IPv6Protocol;
    // Only the dotted quad: "3232235777" or "0x7f.1" are names to us, as to the browser's
    // own checks they are rewritten before they are sent.
    const QList<QByteArray> parts = name.split('.');
    if (parts.size() != 4)
        return false;
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    return address.setAddress(QString::fromLatin1(name));
}

} // namespace

// Tells only that the host is written as an address, not that it is one of ours; HostAllowed
// settles that.
bool HostIsAddress(const QByteArray& host) {
    QByteArray name;
    QByteArray port;
    QHostAddress address;
    return SplitHost(host, name, port) && Literal(name, address);
}

bool HostAllowed(const QByteArray& host, const AccessRules& rules) {
    // On loopback the whole header must match one of three spellings. The port may be left out
    // only when it is the scheme's default: with port 8080, "localhost:8080" passes and
    // "localhost" does not.
    if (rules.loopback) {
        const QByteArray port = ":" + QByteArray::number(rules.port);
        const QByteArray lower = host.toLower();
        for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
            if (lower == QByteArray(name) + port)
                return true;
            if (rules.port == DefaultPort(rules) && lower == name)
                return true;
        }
        return false;
    }
    QByteArray name;
    QByteArray port;
    if (!SplitHost(host.toLower(), name, port))
        return false;
    // Compared as text, so "080" does not match port 80.
    const bool ownPort = port.isEmpty() ? rules.port == DefaultPort(rules)
                                        : port == QByteArray::number(rules.port);
    QHostAddress address;
    // An address is looked for among the own addresses only and never falls through to the names.
    // Strict comparison keeps an IPv4 address and its IPv6-mapped form apart.
    if (Literal(name, address)) {
        return ownPort && std::any_of(rules.addresses.begin(), rules.addresses.end(),
                                      [&address](const QHostAddress& own) {
                                          return own.isEqual(address,
                                                             QHostAddress::StrictConversion);
                                      });
    }
    // An entry with a port, such as "shack:8443", admits exactly that port even if it is not ours;
    // an entry without one needs our own port. The host was lowered above, so entries must be
    // lower case to match.
    if (!port.isEmpty() && rules.names.contains(name + ':' + port))
        return true;
    return ownPort && rules.names.contains(name);
}

QByteArray OwnOrigin(const QByteArray& host, const AccessRules& rules) {
    return (rules.tls ? "https://" : "http://") + host.toLower();
}

// Shows only that the two headers agree; whether the host is ours is for HostAllowed. A request
// without an Origin is refused.
bool OriginAllowed(const QByteArray& origin, const QByteArray& host, const AccessRules& rules) {
    return !origin.isEmpty() && !host.isEmpty() && origin.toLower() == OwnOrigin(host, rules);
}

// Runs over the longer length without stopping at a difference, so the time taken does not tell
// how many leading bytes were right. The length goes into the result first, as the zero padding
// would otherwise make "a" equal to "a" plus a zero byte.
bool SameSecret(const QByteArray& a, const QByteArray& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const char x = i < a.size() ? a[i] : 0;
        const char y = i < b.size() ? b[i] : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

bool TokenWellFormed(const QString& token) {
    if (token.size() < 16 || token.size() > 128)
        return false;
    // Plain ASCII ranges, since QChar's own letter test would let umlauts through.
    return std::all_of(token.begin(), token.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
               c == QLatin1Char('_');
    });
}

// Each call draws a new nonce, so two values for one token differ.
QByteArray MakeAccess(const QString& token) {
    std::array<quint32, kNonceBytes / sizeof(quint32)> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QByteArray nonce =
        QByteArray(reinterpret_cast<const char*>(random.data()), kNonceBytes).toBase64(kAccessEncoding);
    return nonce + '.' + AccessHash(nonce, token);
}

bool AccessValid(const QByteArray& access, const QString& token) {
    const qsizetype dot = access.indexOf('.');
    // A dot at 0 would mean an empty nonce, -1 no dot at all. MakeAccess yields 22 + 1 + 43 = 66
    // characters, well within the limit, which spares hashing overlong input.
    if (token.isEmpty() || dot <= 0 || access.size() > 256)
        return false;
    const QByteArray nonce = access.left(dot);
    return SameSecret(access.mid(dot + 1), AccessHash(nonce, token));
}

qint64 GuessThrottle::WaitMs(const QString& address, qint64 nowMs) const {
    const auto it = mRecords.constFind(address);
    if (it == mRecords.cend() || it->blockedUntilMs <= nowMs)
        return 0;
    return it->blockedUntilMs - nowMs;
}

// The address's own wait counts first, cut to kMaxHoldMs; without one, a held station delays even
// an address that never failed.
qint64 GuessThrottle::HoldMs(const QString& address, qint64 nowMs) const {
    const qint64 wait = WaitMs(address, nowMs);
    if (wait > 0)
        return std::min(wait, kMaxHoldMs);
    return StationHeld(nowMs) ? kMaxHoldMs : 0;
}

// The load drains evenly, kStationFreeTries per window, and is worked out when asked for, without
// a timer: half a window takes off half of kStationFreeTries. A clock that steps back drains
// nothing.
double GuessThrottle::StationLoad(qint64 nowMs) const {
    const double drained = static_cast<double>(std::max<qint64>(nowMs - mStationAtMs, 0)) *
                           kStationFreeTries / static_cast<double>(kStationWindowMs);
    return std::max(0.0, mStationLoad - drained);
}

bool GuessThrottle::StationHeld(qint64 nowMs) const {
    return StationLoad(nowMs) >= kStationFreeTries;
}

void GuessThrottle::Failed(const QString& address, qint64 nowMs) {
    // Bounded, so that a long flood is forgotten as soon as it has ended for a window.
    mStationLoad = std::min<double>(StationLoad(nowMs) + 1, 2 * kStationFreeTries);
    // Moved only after the load was drained up to now; setting it earlier would lose that drain.
    mStationAtMs = nowMs;
    // A known address needs no room, so only a new one at the limit pushes another out.
    if (!mRecords.contains(address) && mRecords.size() >= kMaxAddresses) {
        // The quietest address not held back goes first; among held-back ones only when
        // every one is, the one whose wait ends soonest.
        auto chosen = mRecords.end();
        for (auto it = mRecords.begin(); it != mRecords.end(); ++it) {
            if (chosen == mRecords.end()) {
                chosen = it;
                continue;
            }
            const bool blocked = it->blockedUntilMs > nowMs;
            const bool chosenBlocked = chosen->blockedUntilMs > nowMs;
            // A free address beats a held one whatever their times; times are compared only within
            // the same kind.
            if (blocked != chosenBlocked) {
                if (!blocked)
                    chosen = it;
                continue;
            }
            if (blocked ? it->blockedUntilMs < chosen->blockedUntilMs
                        : it->lastMs < chosen->lastMs)
                chosen = it;
        }
        mRecords.erase(chosen);
    }
    Record& record = mRecords[address];
    ++record.failures;
    record.lastMs = nowMs;
    if (record.failures > kFreeTries) {
        // The first failure past the free tries waits 1 s, then 2 s, 4 s, 8 s, up to kMaxWaitMs. A
        // wait that has run out does not reset the count, so the next failure waits longer still.
        // The limit of 16 keeps the shift in range however high the count climbs.
        const int doublings = std::min(record.failures - kFreeTries - 1, 16);
        record.blockedUntilMs = nowMs + std::min<qint64>(1000LL << doublings, kMaxWaitMs);
    }
}

// The station's load stays as it is; only time lowers it.
void GuessThrottle::Succeeded(const QString& address) {
    // The owner's few typos are forgotten; a guesser who shares the address keeps its wait
    // (the right token gets through it anyway).
    const auto it = mRecords.find(address);
    if (it != mRecords.end() && it->failures <= kFreeTries)
        mRecords.erase(it);
}

} // namespace web
