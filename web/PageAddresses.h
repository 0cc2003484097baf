#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace web {

// The addresses of the computer that a listener on `listening` covers and that a phone on
// the same network can open: the address itself, or for all addresses (0.0.0.0, ::) each
// interface's that is up, IPv4 first; never loopback unless the listener is on it, nor an
// IPv6 link-local one, which a browser cannot take without its zone. `interfaces` is what
// the system lists (QNetworkInterface::allInterfaces()'s addresses of the running ones).
QList<QHostAddress> PhoneAddresses(const QHostAddress& listening,
                                   const QList<QHostAddress>& interfaces);

// The page's addresses for a person to open: "http://192.0.2.7:8080/", ..., and then
// "http://shack.local:8080/" when `announcedName` is not empty. When nothing but loopback is
// there (no network), the loopback address, so that the list is never empty.
QStringList PhoneUrls(const QHostAddress& listening, quint16 port, bool tls,
                      const QList<QHostAddress>& interfaces, const QString& announcedName);

// The addresses of the running interfaces, as PhoneAddresses takes them.
QList<QHostAddress> RunningInterfaceAddresses();

} // namespace web
