#pragma once

#include <QImage>
#include <QString>

// What the window tells of the network faces that run beside it: the program starts them
// and gives the window this view of them, so that the window needs none of their code.
class NetworkStatus {
public:
    virtual ~NetworkStatus() = default;

    // Whether and where the network control listens, a line of the status bar's tooltip.
    virtual QString NetzwerkText() const = 0;
    // Whether and where the page is served, the tooltip's next line; empty for no line.
    virtual QString WebseiteText() const = 0;
    // The token the page asks for, for the device information; empty when it asks for none.
    virtual QString WebToken() const = 0;
    // A QR code of the page's first address with the token, for the device information, so
    // that a phone opens the page logged in; null when the page asks for no token.
    virtual QImage LoginCode() const = 0;
};
