#pragma once

#include "core/Reporter.h"
#include "net/Station.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class RadioUnit;

// The unit beside the radio, with nobody at a screen: what it would show in a box becomes
// a log line. It connects to the board at start, whatever the automatic-connection setting
// says, and keeps trying every kRetryMs while the board is absent, unplugged or silent,
// reporting the loss once and the return once. As the network control's station it hands
// every command to the unit and watches the outcome for a unit that went away.
class RemoteStation : public QObject, public net::Station, private Reporter {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 5000;

    explicit RemoteStation(RadioUnit& unit, QObject* parent = nullptr);
    ~RemoteStation() override;

    // Connects for the first time.
    void Start();
    // Reads the settings files again and connects anew, to the port they now name; a unit
    // connected on unchanged port settings stays as it is.
    void Reload();
    // Closes the port, as at the end of the program.
    void Stop();
    bool Absent() const { return mAbsent; }

    // net::Station, passed on to the unit.
    bool Busy() const override;
    bool Connected() const override;
    std::optional<qint64> ConfirmedFrequency() const override;
    net::RigError ReadFrequency() override;
    net::RigError SetFrequency(qint64 hz) override;
    qint64 NearestChannelHz(qint64 hz) const override;
    int StepHz() const override;
    bool SetStepHz(int hz) override;
    int SelectedMemory() const override;
    net::RigError RecallMemory(int channel) override;
    net::RigError StoreMemory() override;
    QString Identification() const override;
    // A page's Connect tries at once and, failing, keeps trying as at start; its Disconnect
    // stops that until the next Connect or reload.
    net::RigError ConnectUnit() override;
    net::RigError DisconnectUnit() override;
    net::RigError DeviceInformation(QString& text) override;
    std::optional<bool> CarrierDetect() const override;
    net::RigError ScanCommand(net::ScanRequest request) override;

private:
    // Reporter: a log line, or, while a connection is tried, kept to be said once.
    void Report(const QString& text) override;
    // Reporter: the line failed while no command ran; the board is looked for again.
    void LineLost(const QString& text) override;

    void TryConnect();
    net::RigError Watch(net::RigError error);
    // The unit is gone: said once, then looked for every kRetryMs.
    void Lost(const QString& cause);

    RadioUnit& mUnit;
    QTimer mRetry;
    bool mAbsent = false;
    // What the attempt under way would have said; null outside an attempt.
    QStringList* mAttemptSays = nullptr;
};
