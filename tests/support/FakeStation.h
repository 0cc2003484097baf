#pragma once

#include "net/Station.h"

#include <QString>
#include <QStringList>

#include <optional>

// Stands in for the window behind the network control: its state is set by the test, and
// every operation that reaches it is noted in `calls`, e.g. "SetFrequency 145500000".
class FakeStation : public net::Station {
public:
    bool Busy() const override { return busy; }
    bool Connected() const override { return connected; }

    std::optional<qint64> ConfirmedFrequency() const override { return confirmed; }
    net::RigError ReadFrequency() override {
        calls << QStringLiteral("ReadFrequency");
        if (readResult == net::kRigOk)
            confirmed = readBack;
        return readResult;
    }
    net::RigError SetFrequency(qint64 hz) override {
        calls << QStringLiteral("SetFrequency %1").arg(hz);
        if (unitResult == net::kRigOk)
            confirmed = hz;
        return unitResult;
    }

    // The raster from the band's foot, a tie to the lower channel, as the unit places it.
    qint64 NearestChannelHz(qint64 hz) const override {
        const qint64 offset = hz - 144000000;
        qint64 channel = offset / step;
        if ((offset % step) * 2 > step)
            ++channel;
        return 144000000 + channel * step;
    }

    int StepHz() const override { return step; }
    bool SetStepHz(int hz) override {
        calls << QStringLiteral("SetStepHz %1").arg(hz);
        if (hz != 12500 && hz != 20000)
            return false;
        step = hz;
        return true;
    }

    int SelectedMemory() const override { return selected; }
    net::RigError RecallMemory(int channel) override {
        calls << QStringLiteral("RecallMemory %1").arg(channel);
        selected = channel;
        return unitResult;
    }
    net::RigError StoreMemory() override {
        calls << QStringLiteral("StoreMemory");
        return unitResult;
    }

    QString Identification() const override { return identification; }

    net::RigError ConnectUnit() override {
        calls << QStringLiteral("ConnectUnit");
        connected = unitResult == net::kRigOk;
        return unitResult;
    }
    net::RigError DisconnectUnit() override {
        calls << QStringLiteral("DisconnectUnit");
        connected = false;
        return net::kRigOk;
    }
    net::RigError DeviceInformation(QString& text) override {
        calls << QStringLiteral("DeviceInformation");
        text = unitResult == net::kRigOk ? QStringLiteral("V:Velmo 2.3\r\n") : QString();
        return unitResult;
    }

    bool busy = false;
    bool connected = true;
    std::optional<qint64> confirmed = 145500000;
    // What ReadFrequency answers, and the frequency it then holds as confirmed.
    net::RigError readResult = net::kRigOk;
    std::optional<qint64> readBack = 145500000;
    // What SetFrequency, RecallMemory and StoreMemory answer.
    net::RigError unitResult = net::kRigOk;
    int step = 12500;
    int selected = 0;
    QString identification = QStringLiteral("Velmo 2.3");

    QStringList calls;
};
