#include "widgets/PortList.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

const QString kDeviceFolder = QStringLiteral("/dev");

QString& deviceFolder() {
    static QString folder = kDeviceFolder;
    return folder;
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
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::stable_sort(links.begin(), links.end(), collator);
    return names + links;
}

} // namespace

// The device paths, as the port opens them and as a user finds them in /dev.
QList<SystemPort> SystemPorts() {
    QList<SystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append({info.systemLocation(), QString()});
    return ports;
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
