#pragma once

#include <QObject>

#include <memory>

// Turns the system's requests to end the program, or to read its settings again, into Qt
// signals on the thread that made this object: on Unix SIGTERM and SIGINT (and SIGHUP when
// reloading is asked for), on Windows Ctrl+C, Ctrl+Break, closing the console, logging off
// and shutting down. One object per program.
class StopRequests : public QObject {
    Q_OBJECT
public:
    // Whether the system has a request to reload (Unix: SIGHUP); Windows has none, the
    // program is restarted instead.
    static bool CanReload();
    // True once the system asked the program to end. An exchange with the board, which
    // blocks the event loop, asks this between its pauses, so that the end comes at once
    // rather than when a device that never stops sending is done.
    static bool Requested();

    explicit StopRequests(bool reload, QObject* parent = nullptr);
    // Tells a system that waits for the program's end (Windows, when the console closes)
    // that the port is closed and the process may go.
    ~StopRequests() override;

signals:
    void Stop();
    void Reload();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
