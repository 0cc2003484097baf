#include "web/PageGate.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace web {

namespace {
const QString kZuVieleVersucheKurz = QStringLiteral("Zu viele Versuche");
} // namespace

PageGate::PageGate(QObject* parent) : QObject(parent) {
    mClock.start();
    mReportTimer.setInterval(kReportMs);
    connect(&mReportTimer, &QTimer::timeout, this, &PageGate::ReportWrongTokens);
}

void PageGate::SetToken(const QString& token) {
    mRules.token = token;
}

void PageGate::SetExtraNames(const QStringList& names) {
    mExtraNames = names;
    if (!mRules.loopback)
        RefreshAddresses();
}

void PageGate::Listening(const QHostAddress& address, quint16 port, bool tls,
                         const QString& announcedName) {
    mAddress = address;
    mRules.port = port;
    mRules.tls = tls;
    mRules.loopback = address.isLoopback();
    mAnnouncedName = announcedName;
    if (!mRules.loopback)
        RefreshAddresses();
}

bool PageGate::HostAllowed(const QByteArray& host) {
    if (web::HostAllowed(host, mRules))
        return true;
    // An address of the station that was not there when they were last read (DHCP, a new
    // interface) is looked up afresh, but not more often than every few seconds.
    if (mRules.loopback || !HostIsAddress(host) || !mAddressesRead.hasExpired(kRefreshMs))
        return false;
    RefreshAddresses();
    return web::HostAllowed(host, mRules);
}

bool PageGate::OriginAllowed(const QByteArray& origin, const QByteArray& host) const {
    return web::OriginAllowed(origin, host, mRules);
}

// The names and addresses a browser may use for the station off loopback: its own host name,
// with and without ".local", "localhost", the user's own names, and the addresses it listens
// on (every interface's when it listens on all).
void PageGate::RefreshAddresses() {
    mAddressesRead.start();
    const QString host = QHostInfo::localHostName().toLower();
    QStringList names{QStringLiteral("localhost")};
    if (!host.isEmpty()) {
        const QString label = host.section(QLatin1Char('.'), 0, 0);
        names << host << host + QLatin1String(".local") << label << label + QLatin1String(".local");
    }
    for (const QString& name : mExtraNames)
        names << name.trimmed().toLower();
    // Avahi renames the computer after a clash ("shack-2.local"): what it announces counts.
    names << mAnnouncedName;
    mRules.names.clear();
    for (const QString& name : names)
        if (!name.isEmpty() && !mRules.names.contains(name.toUtf8()))
            mRules.names << name.toUtf8();
    const bool any = mAddress == QHostAddress::Any || mAddress == QHostAddress::AnyIPv4 ||
                     mAddress == QHostAddress::AnyIPv6;
    mRules.addresses = any ? QNetworkInterface::allAddresses() : QList<QHostAddress>{mAddress};
}

qint64 PageGate::HoldMs(const QString& peer) const {
    return mThrottle.HoldMs(peer, mClock.elapsed());
}

qint64 PageGate::WaitMs(const QString& peer) const {
    return mThrottle.WaitMs(peer, mClock.elapsed());
}

bool PageGate::TryToken(const QString& given, const QString& peer) {
    if (SameSecret(given.toUtf8(), mRules.token.toUtf8())) {
        mThrottle.Succeeded(peer);
        return true;
    }
    mThrottle.Failed(peer, mClock.elapsed());
    NoteWrongToken(peer);
    return false;
}

QByteArray PageGate::MakeAccess() const {
    return web::MakeAccess(mRules.token);
}

// An access is a keyed hash that no one guesses: a valid one gets in whatever others behind
// the same address have tried, and a wrong one only counts towards the brake.
QString PageGate::Prove(const QByteArray& access, const QString& peer) {
    if (AccessValid(access, mRules.token))
        return QString();
    const bool held = mThrottle.HoldMs(peer, mClock.elapsed()) > 0;
    mThrottle.Failed(peer, mClock.elapsed());
    NoteWrongToken(peer);
    return held ? kZuVieleVersucheKurz : kZugangAbgelehnt;
}

void PageGate::NoteWrongToken(const QString& peer) {
    ++mWrongCount;
    if (mWrongAddresses.size() < GuessThrottle::kMaxAddresses)
        mWrongAddresses.insert(peer);
    mWrongLast = peer;
    if (!mReportTimer.isActive()) {
        ReportWrongTokens();
        mReportTimer.start();
    }
}

// One line at most per period, with what came since the last one; quiet periods end the
// timer, so that the next wrong token is said at once.
void PageGate::ReportWrongTokens() {
    if (mWrongCount == 0) {
        mReportTimer.stop();
        return;
    }
    emit WrongTokens(mWrongCount, static_cast<int>(mWrongAddresses.size()), mWrongLast);
    mWrongCount = 0;
    mWrongAddresses.clear();
}

} // namespace web
