#include "platform/AnnouncedName.h"

// Windows answers multicast DNS for its name only on some versions and networks, and offers
// no way to ask whether it does; an address that fails would only mislead, so none is named.
QString AnnouncedName(const QString&, const QString&) {
    return QString();
}
