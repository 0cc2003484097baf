#include "web/PageAccess.h"

#include <QList>

#include <algorithm>

namespace web {

namespace {

quint16 DefaultPort(const AccessRules& rules) {
    return rules.tls ? 443 : 80;
}

} // namespace

bool HostAllowed(const QByteArray& host, const AccessRules& rules) {
    if (!rules.loopback)
        return !host.isEmpty();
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

QByteArray OwnOrigin(const QByteArray& host, const AccessRules& rules) {
    return (rules.tls ? "https://" : "http://") + host.toLower();
}

bool OriginAllowed(const QByteArray& origin, const QByteArray& host, const AccessRules& rules) {
    return !origin.isEmpty() && !host.isEmpty() && origin.toLower() == OwnOrigin(host, rules);
}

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

bool CookieHoldsToken(const QByteArray& cookieHeader, const QString& token) {
    const QByteArray expected = token.toLatin1();
    bool found = false;
    for (const QByteArray& pair : cookieHeader.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        if (equals < 0 || trimmed.left(equals) != kTokenCookie)
            continue;
        // Every cookie of that name is compared, so that the time taken tells nothing.
        found = SameSecret(trimmed.mid(equals + 1), expected) || found;
    }
    return found;
}

bool TokenWellFormed(const QString& token) {
    if (token.size() < 16 || token.size() > 128)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
               c == QLatin1Char('_');
    });
}

qint64 GuessThrottle::WaitMs(const QString& address, qint64 nowMs) const {
    const auto it = mRecords.constFind(address);
    if (it == mRecords.cend() || it->blockedUntilMs <= nowMs)
        return 0;
    return it->blockedUntilMs - nowMs;
}

void GuessThrottle::Failed(const QString& address, qint64 nowMs) {
    if (!mRecords.contains(address) && mRecords.size() >= kMaxAddresses) {
        const auto quietest =
            std::min_element(mRecords.begin(), mRecords.end(),
                             [](const Record& a, const Record& b) { return a.lastMs < b.lastMs; });
        mRecords.erase(quietest);
    }
    Record& record = mRecords[address];
    ++record.failures;
    record.lastMs = nowMs;
    if (record.failures > kFreeTries) {
        const int doublings = std::min(record.failures - kFreeTries - 1, 16);
        record.blockedUntilMs = nowMs + std::min<qint64>(1000LL << doublings, kMaxWaitMs);
    }
}

void GuessThrottle::Succeeded(const QString& address) {
    mRecords.remove(address);
}

} // namespace web
