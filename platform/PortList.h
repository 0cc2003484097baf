#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A serial port as the system lists it: the name the port opens with, and a text that tells
// which adapter it is, for a tooltip (empty when the system has none to give).
struct SystemPort {
    QString name;
    QString tooltip;
};

// The ports the system has, or the test's lister's (names only) while one is set. Unix also
// lists a test's device folder (SetStableNamesFolder): its entries named tty*.
QList<SystemPort> SystemPorts();
// Replaces the system's port list, for tests on machines without serial ports; it may throw
// EComPort. An empty lister restores the system's.
void SetSystemPortLister(std::function<QStringList()> lister);

// The port that a settings file naming none starts on. Windows: "COM1". Elsewhere the first
// serial port that exists, USB adapters first, then serial0, then the rest in the list's
// order; empty when there is none.
QString DefaultPortName();

// Each port followed by the stable names that lead to it (Unix: serial0, serial1 and
// serial/by-id/* in the device folder); Windows keeps an adapter's COM number itself and has
// none, so the list comes back as it is.
QStringList WithStableNames(const QStringList& ports);

// The folder to look for stable names in, for tests; an empty name restores /dev.
void SetStableNamesFolder(const QString& folder);
