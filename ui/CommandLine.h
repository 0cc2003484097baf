#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// The program's own options; everything else is left to Qt (-platform, -style ...).
struct CommandLine {
    bool help = false;
    bool version = false;
    bool headless = false;
    // Set by --listen; the settings file's network section applies otherwise.
    bool listenGiven = false;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    // The arguments left for Qt, the program name first.
    QStringList qtArguments;
};

// False with a one-line reason for an unknown option or a bad --listen value.
bool ParseCommandLine(const QStringList& arguments, CommandLine& result, QString& error);

// The text of --help.
QString UsageText();
