#pragma once

#include "core/RadioUnit.h"
#include "core/Reporter.h"
#include "sim/Simulator.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Stands in for a face: keeps what the unit reports, and is busy when the test says so.
class RecordingReporter : public Reporter {
public:
    void Report(const QString& text) override { reports << text; }
    bool FaceBusy() const override { return busy; }

    QStringList reports;
    bool busy = false;
};

// The unit with no face at all: a temporary program folder (settings) and working folder, a
// board simulator on a real pseudo-terminal, and a reporter that records.
class UnitFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "comsetup.ini" with Port = the simulator, and the given lines after it.
    void WritePortSettings(const QString& extraLines = QString());
    void WriteFile(const QString& name, const QByteArray& content);
    QByteArray ReadFile(const QString& name) const;
    void CreateUnit();
    // Connects; the simulator's received lines are cleared afterwards.
    void ConnectToBoard();
    std::vector<std::string> Received() const { return sim.ReceivedLines(); }

    sim::Simulator sim;
    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    RecordingReporter reporter;
    std::unique_ptr<RadioUnit> unit;
};
