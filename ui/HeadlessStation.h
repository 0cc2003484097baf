#pragma once

#include "net/Station.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class THauptForm;

// The program without a window: a network station beside the radio, with nobody at a
// screen. It connects to the board at start, whatever the automatic-connection setting
// says, and keeps trying every kRetryMs while the board is absent, unplugged or silent,
// reporting the loss once and the return once. As the network control's station it hands
// every command to the window's own operations and watches their outcome for a unit that
// went away.
class HeadlessStation : public QObject, public net::Station {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 5000;

    explicit HeadlessStation(THauptForm& window, QObject* parent = nullptr);

    // Connects for the first time.
    void Start();
    // Reads the settings files again and connects anew, to the port they now name.
    void Reload();
    bool Absent() const { return mAbsent; }

    // net::Station, passed on to the window.
    bool Busy() const override;
    bool Connected() const override;
    std::optional<qint64> ConfirmedFrequency() const override;
    net::RigError ReadFrequency() override;
    net::RigError SetFrequency(qint64 hz) override;
    int StepHz() const override;
    bool SetStepHz(int hz) override;
    int SelectedMemory() const override;
    net::RigError RecallMemory(int channel) override;
    net::RigError StoreMemory() override;
    QString Identification() const override;

private:
    void TryConnect();
    net::RigError Watch(net::RigError error);

    THauptForm& mWindow;
    QTimer mRetry;
    bool mAbsent = false;
};
