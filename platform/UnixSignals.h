#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Turns Unix signals (SIGTERM, SIGINT, SIGHUP) into a Qt signal on the thread that made
// this object. The handler only writes the signal's number into a pipe, the one thing that
// is safe there; the event loop reads it. One object per program.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignals() override;

signals:
    void Received(int signalNumber);

private:
    void Read();

    QSocketNotifier* mNotifier = nullptr;
    std::vector<int> mSignals;
};
