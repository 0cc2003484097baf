#include "widgets/PortList.h"

#include <QSerialPortInfo>

// COM1 to COM256 as Qt finds them (the registry's SERIALCOMM key, SetupAPI for the
// descriptions), by the short name that users know and the settings file keeps.
QList<SystemPort> SystemPorts() {
    QList<SystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString description = info.description();
        ports.append({info.portName(), description.isEmpty() ? QString()
                                                             : QStringLiteral("%1 (%2)").arg(
                                                                   description, info.portName())});
    }
    return ports;
}

QStringList WithStableNames(const QStringList& ports) {
    return ports;
}

void SetStableNamesFolder(const QString&) {}
