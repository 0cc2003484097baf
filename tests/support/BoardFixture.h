#pragma once

#include "sim/Simulator.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A temporary program folder (settings) and a separate temporary working folder (display
// face), set as the program's own, with a board simulator on a real pseudo-terminal.
class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "comsetup.ini" with Port = the simulator, and the given lines after it.
    void WritePortSettings(const QString& extraLines = QString());
    void WriteFile(const QString& name, const QByteArray& content);
    QByteArray ReadFile(const QString& name) const;
    std::vector<std::string> Received() const { return sim.ReceivedLines(); }

    sim::Simulator sim;
    QTemporaryDir programDir;
    QTemporaryDir workingDir;
};
