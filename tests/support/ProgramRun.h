#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real program of ours (velmo-terminal by default), copied into a temporary folder of its
// own so that its settings files (kept beside the program) are the test's; its working folder
// is the same folder.
class ProgramRun {
public:
    explicit ProgramRun(const QString& program = QStringLiteral(VELMO_TERMINAL_PATH));
    ~ProgramRun();

    // Copies another program beside it (velmo-station for velmo-terminal --headless).
    void AddProgram(const QString& program);

    QString Folder() const { return mDir.path(); }
    void WriteSettings(const QString& port, bool autoConnect, const QString& extra = {});
    void WriteFile(const QString& name, const QByteArray& content);

    // Starts it with these arguments; env defaults to this process's, with the offscreen
    // platform.
    void Start(const QStringList& arguments, QProcessEnvironment env = Offscreen());
    // True once a client can connect to the port and "f" gets an answer line.
    bool WaitUntilServing(quint16 port, int timeoutMs = 15000);
    // SIGTERM, then waits; the exit code, or -1 when it did not end in time (then killed).
    int Terminate(int timeoutMs = 10000);
    QProcess& Process() { return mProcess; }
    QString StandardError();

    static QProcessEnvironment Offscreen();

private:
    QTemporaryDir mDir;
    QProcess mProcess;
    QByteArray mStandardError;
};

// A loopback port that nothing listens on right now.
quint16 FreeLoopbackPort();

// A port that can be bound on every address now, and that no connection takes as its own
// local port later: one below the kernel's range for those (which FreeLoopbackPort's ports
// are from), so that another test's connections cannot take it before it is bound.
quint16 FreeListenPort();

struct RigctlResult {
    int exitCode = -1;
    QString out;
    QString err;
    // rigctl prints a failure's text on standard output, its trace on standard error.
    bool Says(const QString& text) const { return out.contains(text) || err.contains(text); }
};

// Hamlib's command-line client against the NET rigctl backend (-m 2) on 127.0.0.1:port.
// Spins the event loop while it runs, so a server in this process keeps answering.
RigctlResult RunRigctl(quint16 port, const QStringList& commands, int timeoutMs = 30000);

// One raw exchange over TCP: sends the line, returns the answer's lines up to count.
QByteArray AskRaw(quint16 port, const QByteArray& line, int lines = 1, int timeoutMs = 10000);
