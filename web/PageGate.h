#pragma once

#include "web/PageAccess.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

namespace web {

inline const QString kZugangAbgelehnt = QStringLiteral("Zugang abgelehnt");

// Who may come in: the names and addresses a request must name the station by, the origin a
// login form or a page must come from, and the token that a login form shows and a page
// proves. Wrong tokens from the form and wrong accesses from a page brake the same guesser,
// and are said in one report.
class PageGate : public QObject {
    Q_OBJECT
public:
    static constexpr int kReportMs = 60 * 1000;
    // The station's addresses are looked up afresh at most this often.
    static constexpr qint64 kRefreshMs = 5 * 1000;

    explicit PageGate(QObject* parent = nullptr);

    // Empty for none (loopback).
    void SetToken(const QString& token);
    bool TokenRequired() const { return !mRules.token.isEmpty(); }
    // Names besides its own that the station answers to off loopback ("WebNamen").
    void SetExtraNames(const QStringList& names);
    // Where the station listens, and the name the computer announces (empty for none).
    void Listening(const QHostAddress& address, quint16 port, bool tls,
                   const QString& announcedName);
    const AccessRules& Rules() const { return mRules; }

    bool HostAllowed(const QByteArray& host);
    bool OriginAllowed(const QByteArray& origin, const QByteArray& host) const;

    // How long a token from `peer` is held before it is looked at; 0 for at once.
    qint64 HoldMs(const QString& peer) const;
    // How long `peer` must still wait after its wrong tokens.
    qint64 WaitMs(const QString& peer) const;
    // The login form's token: true when it is the right one; a wrong one is counted.
    bool TryToken(const QString& given, const QString& peer);
    // What a browser keeps after a right login.
    QByteArray MakeAccess() const;
    // A page's access: empty when it may come in, else the reason it is closed with.
    QString Prove(const QByteArray& access, const QString& peer);

signals:
    // Wrong tokens or accesses: `count` from `addresses` addresses since the last report, the
    // latest from `last`. Said at once, then at most once every kReportMs.
    void WrongTokens(int count, int addresses, const QString& last);

private:
    void RefreshAddresses();
    void NoteWrongToken(const QString& peer);
    void ReportWrongTokens();

    AccessRules mRules;
    QStringList mExtraNames;
    QHostAddress mAddress;
    QString mAnnouncedName;
    QElapsedTimer mAddressesRead;
    GuessThrottle mThrottle;
    QElapsedTimer mClock;
    QTimer mReportTimer;
    int mWrongCount = 0;
    QSet<QString> mWrongAddresses;
    QString mWrongLast;
};

} // namespace web
