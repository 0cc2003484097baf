#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <vector>

// The options of velmo-terminal and velmo-station; everything else is left to Qt (-platform,
// -style ...).
struct CommandLine {
    bool help = false;
    bool version = false;
    bool headless = false;
    // Set by --listen; the settings file's network section applies otherwise.
    bool listenGiven = false;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    // Set by --web; the settings file's "WebPort" and "WebAdresse" apply otherwise.
    bool webGiven = false;
    QHostAddress webAddress;
    quint16 webPort = 0;
    // Set by --audio; section [Ton] of setvelmo.cfg applies otherwise. Empty is off.
    bool audioGiven = false;
    QString audioDevice;
    bool listAudio = false;
    // --export-memories FILE, --import-memories FILE: the station writes or reads the memory
    // channels as a CHIRP channel list and ends; --yes stores a list without asking.
    QString exportMemories;
    QString importMemories;
    bool yes = false;
    // The arguments left for Qt, the program name first.
    QStringList qtArguments;
};

// False with a one-line reason for an unknown option, a bad --listen or --web value, or
// --audio, --export-memories or --import-memories without its value.
bool ParseCommandLine(const QStringList& arguments, CommandLine& result, QString& error);

// Reads the command line of the program named `program` and answers what needs no Qt: a
// wrong option (exit code 2), --help with `usage`, --version, --list-audio. False when the program
// is to end then, with its exit code.
bool ReadCommandLine(int argc, char** argv, const char* program, const QString& usage,
                     CommandLine& options, int& exitCode);

// The arguments left for Qt as the argc and argv its application object takes, valid while
// this object lives.
class QtArguments {
public:
    explicit QtArguments(const CommandLine& options);
    int& Count() { return mCount; }
    char** Values() { return mPointers.data(); }

private:
    std::vector<QByteArray> mText;
    std::vector<char*> mPointers;
    int mCount = 0;
};

// The text of --help, of the window program and of the station.
QString UsageText();
QString StationUsageText();
