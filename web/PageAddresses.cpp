/*
 * Turns the address a listener is bound to into URLs a person can open from another device.
 * RunningInterfaceAddresses gathers raw candidates from the system; PhoneAddresses filters and
 * orders them, and PhoneUrls turns the result into text. The last two work only on their
 * arguments, so they can be run with a made-up interface list.
 */
#include "web/PageAddresses.h"

#include "net/RigctlServer.h"

#include <QNetworkInterface>

#include <algorithm>

namespace web {

namespace {

bool CoversAll(const QHostAddress& address) {
    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
           address == QHostAddress::AnyIPv6;
}

// Expects a `listening` that CoversAll accepts: whatever is neither Any nor AnyIPv4 is taken for
// "::".
bool Covers(const QHostAddress& listening, const QHostAddress& address) {
    // Qt's Any is both families; AnyIPv6 ("::") is IPv6 only, as Qt binds it.
    if (listening == QHostAddress::Any)
        return true;
    if (listening == QHostAddress::AnyIPv4)
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

QString UrlOf(const QString& endpoint, bool tls) {
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + endpoint +
           QLatin1Char('/');
}

} // namespace

QList<QHostAddress> PhoneAddresses(const QHostAddress& listening,
                                   const QList<QHostAddress>& interfaces) {
    // A listener on one address yields just that one, unfiltered, even if it is loopback or
    // link-local.
    if (!CoversAll(listening))
        return {listening};
    QList<QHostAddress> found;
    for (const QHostAddress& address : interfaces) {
        QHostAddress plain = address;
        // Without the zone, an address listed twice with different zones compares equal and is
        // kept once.
        plain.setScopeId(QString());
        if (address.isLoopback() || address.isLinkLocal() || address.isMulticast() ||
            !Covers(listening, address) || found.contains(plain))
            continue;
        found << plain;
    }
    // Stable, so each family keeps the system's order: v6a, v4a, v6b, v4b becomes v4a, v4b, v6a,
    // v6b.
    std::stable_sort(found.begin(), found.end(), [](const QHostAddress& a, const QHostAddress& b) {
        return a.protocol() == QAbstractSocket::IPv4Protocol &&
               b.protocol() != QAbstractSocket::IPv4Protocol;
    });
    return found;
}

QStringList PhoneUrls(const QHostAddress& listening, quint16 port, bool tls,
                      const QList<QHostAddress>& interfaces, const QString& announcedName) {
    QStringList urls;
    for (const QHostAddress& address : PhoneAddresses(listening, interfaces))
        urls << UrlOf(net::EndpointText(address, port), tls);
    if (!announcedName.isEmpty())
        urls << UrlOf(announcedName + QLatin1Char(':') + QString::number(port), tls);
    // An announced name alone already fills the list and skips this fallback. A listener on "::"
    // gets ::1, since it does not cover 127.0.0.1.
    if (urls.isEmpty()) {
        const QHostAddress loopback =
            listening == QHostAddress::AnyIPv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
        urls << UrlOf(net::EndpointText(loopback, port), tls);
    }
    return urls;
}

QList<QHostAddress> RunningInterfaceAddresses() {
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp) ||
            !interface.flags().testFlag(QNetworkInterface::IsRunning))
            continue;
        // Loopback and link-local addresses stay in here; PhoneAddresses drops them.
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            addresses << entry.ip();
    }
    return addresses;
}

} // namespace web
