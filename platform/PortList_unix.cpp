#include "platform/PortList.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

namespace {

const QString kDeviceFolder = QStringLiteral("/dev");

QString& deviceFolder() {
    static QString folder = kDeviceFolder;
    return folder;
}

std::function<QStringList()>& lister() {
    static std::function<QStringList()> instance;
    return instance;
}

void sortNames(QStringList& names) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::stable_sort(names.begin(), names.end(), collator);
}

// The device a name leads to, through every link; the name itself when it leads nowhere.
QString deviceOf(const QString& name) {
    const QString device = QFileInfo(name).canonicalFilePath();
    return device.isEmpty() ? name : device;
}

// The stable names in the device folder, in the order the list shows them: Raspberry Pi OS's
// serial0 and serial1, which lead to the UART on the GPIO pins and the other one, whichever
// of the two the firmware gave it; then udev's links named after a USB adapter, sorted as
// the port list is.
QStringList stableNames() {
    const QDir devices(deviceFolder());
    QStringList names;
    for (const QString& alias : {QStringLiteral("serial0"), QStringLiteral("serial1")}) {
        if (QFileInfo(devices.filePath(alias)).isSymLink())
            names.append(devices.filePath(alias));
    }
    const QDir byId(devices.filePath(QStringLiteral("serial/by-id")));
    QStringList links;
    for (const QString& entry :
         byId.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        links.append(byId.filePath(entry));
    sortNames(links);
    return names + links;
}

} // namespace

// The device paths, as the port opens them and as a user finds them in /dev.
QList<SystemPort> SystemPorts() {
    QList<SystemPort> ports;
    if (lister()) {
        for (const QString& name : lister()())
            ports.append({name, QString()});
        return ports;
    }
    if (deviceFolder() != kDeviceFolder) {
        // A test's stand-in for /dev, whose entries need not be devices.
        const QDir devices(deviceFolder());
        for (const QString& entry :
             devices.entryList({QStringLiteral("tty*")}, QDir::AllEntries | QDir::System))
            ports.append({devices.filePath(entry), QString()});
        return ports;
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append({info.systemLocation(), QString()});
    return ports;
}

void SetSystemPortLister(std::function<QStringList()> instance) {
    lister() = std::move(instance);
}

// COM1 cannot exist here. A USB adapter is what a user plugs in for the board; a Pi's
// serial0 is its GPIO UART, wired to a board beside it; a PC's built-in ttyS ports come last.
QString DefaultPortName() {
    QStringList names;
    for (const SystemPort& port : SystemPorts())
        names.append(port.name);
    sortNames(names);
    const QDir devices(deviceFolder());
    QStringList adapters;
    const QDir byId(devices.filePath(QStringLiteral("serial/by-id")));
    for (const QString& entry :
         byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        adapters.append(deviceOf(byId.filePath(entry)));
    for (const QString& name : names) {
        const QString base = QFileInfo(name).fileName();
        if (base.startsWith(QLatin1String("ttyUSB")) || base.startsWith(QLatin1String("ttyACM")) ||
            adapters.contains(deviceOf(name)))
            return name;
    }
    const QString serial0 = devices.filePath(QStringLiteral("serial0"));
    if (QFileInfo(serial0).isSymLink() && QFileInfo::exists(serial0))
        return serial0;
    return names.isEmpty() ? QString() : names.first();
}

// A USB adapter plugged in again may come back under another kernel name, and the stable
// name still finds it; a Pi's UART changes its kernel name with the firmware's settings, and
// serial0 still finds it.
QStringList WithStableNames(const QStringList& ports) {
    const QStringList links = stableNames();
    if (links.isEmpty())
        return ports;
    QStringList devices;
    for (const QString& link : links)
        devices.append(QFileInfo(link).canonicalFilePath());
    QStringList entries;
    for (const QString& port : ports) {
        entries.append(port);
        const QString device = deviceOf(port);
        for (qsizetype i = 0; i < links.size(); ++i) {
            if (!devices[i].isEmpty() && devices[i] == device && links[i] != port)
                entries.append(links[i]);
        }
    }
    return entries;
}

void SetStableNamesFolder(const QString& folder) {
    deviceFolder() = folder.isEmpty() ? kDeviceFolder : folder;
}
