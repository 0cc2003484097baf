#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A serial port as the system lists it: the name the port opens with, and a text that tells
// which adapter it is, for a tooltip (empty when the system has none to give).
struct SystemPort {
    QString name;
    QString tooltip;
};

QList<SystemPort> SystemPorts();

// Each port followed by the stable names that lead to it (Unix: serial0, serial1 and
// serial/by-id/* in the device folder); Windows keeps an adapter's COM number itself and has
// none, so the list comes back as it is.
QStringList WithStableNames(const QStringList& ports);

// The folder to look for stable names in, for tests; an empty name restores /dev.
void SetStableNamesFolder(const QString& folder);
