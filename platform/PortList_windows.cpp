#include "platform/PortList.h"

#include <QSerialPortInfo>

#include <utility>

// COM1 to COM256 as Qt finds them (the registry's SERIALCOMM key, SetupAPI for the
// descriptions), by the short name that users know and the settings file keeps.
namespace {
std::function<QStringList()>& lister() {
    static std::function<QStringList()> instance;
    return instance;
}
} // namespace

QList<SystemPort> SystemPorts() {
    QList<SystemPort> ports;
    if (lister()) {
        for (const QString& name : lister()())
            ports.append({name, QString()});
        return ports;
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString description = info.description();
        ports.append({info.portName(), description.isEmpty() ? QString()
                                                             : QStringLiteral("%1 (%2)").arg(
                                                                   description, info.portName())});
    }
    return ports;
}

void SetSystemPortLister(std::function<QStringList()> instance) {
    lister() = std::move(instance);
}

// The first port of every Windows PC that has one, and the settings file's classic default.
QString DefaultPortName() {
    return QStringLiteral("COM1");
}

QStringList WithStableNames(const QStringList& ports) {
    return ports;
}

void SetStableNamesFolder(const QString&) {}
