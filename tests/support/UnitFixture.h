#pragma once

#include "core/RadioUnit.h"
#include "core/Reporter.h"
#include "support/BoardFixture.h"

#include <QStringList>

#include <memory>

// Stands in for a face: keeps what the unit reports, and is busy when the test says so.
class RecordingReporter : public Reporter {
public:
    void Report(const QString& text) override { reports << text; }
    bool FaceBusy() const override { return busy; }
    void LineLost(const QString& text) override { lost << text; }

    QStringList reports;
    QStringList lost;
    bool busy = false;
};

// The unit with no face at all, and a reporter that records.
class UnitFixture : public BoardFixture {
protected:
    void TearDown() override;

    void CreateUnit();
    // Connects; the simulator's received lines are cleared afterwards.
    void ConnectToBoard();

    RecordingReporter reporter;
    std::unique_ptr<RadioUnit> unit;
};
