#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace web {

// Who may use the page. A page on any web site can make the browser send requests to a
// loopback port, and a site whose name is made to point at 127.0.0.1 (DNS rebinding) is even
// the same origin to the browser; so a request must name this program in its Host header, a
// WebSocket must come from the page's own origin, and off loopback every request must carry
// the access token.
struct AccessRules {
    quint16 port = 0;
    bool loopback = true;
    bool tls = false;
    // Required from everyone when not empty.
    QString token;
};

// On loopback the Host header must be localhost, 127.0.0.1 or [::1] with the port (without it
// only on the scheme's default port); elsewhere any host name may reach the listener, and the
// token guards it.
bool HostAllowed(const QByteArray& host, const AccessRules& rules);

// The page's own origin for this Host: "http://127.0.0.1:8080".
QByteArray OwnOrigin(const QByteArray& host, const AccessRules& rules);

// An Origin header that is the page's own; an absent one is not.
bool OriginAllowed(const QByteArray& origin, const QByteArray& host, const AccessRules& rules);

// The cookie that carries the token, and whether a Cookie header carries the right one.
inline constexpr char kTokenCookie[] = "velmo_zugang";
bool CookieHoldsToken(const QByteArray& cookieHeader, const QString& token);
// Compares without a time that tells how much of a guess was right.
bool SameSecret(const QByteArray& a, const QByteArray& b);

// A token fit for a cookie and a settings file: 16 to 128 of A-Z a-z 0-9 - _.
bool TokenWellFormed(const QString& token);

// Slows down guessing: after kFreeTries wrong tokens from one address, each further one makes
// it wait twice as long as the last (1 s, 2 s, 4 s ... up to kMaxWaitMs) before a token from it
// is even looked at. Remembers at most kMaxAddresses addresses, forgetting the quietest.
class GuessThrottle {
public:
    static constexpr int kFreeTries = 3;
    static constexpr qint64 kMaxWaitMs = 60 * 1000;
    static constexpr int kMaxAddresses = 1024;

    // Milliseconds the address must still wait; 0 when it may try now.
    qint64 WaitMs(const QString& address, qint64 nowMs) const;
    void Failed(const QString& address, qint64 nowMs);
    void Succeeded(const QString& address);

private:
    struct Record {
        int failures = 0;
        qint64 lastMs = 0;
        qint64 blockedUntilMs = 0;
    };
    QHash<QString, Record> mRecords;
};

} // namespace web
