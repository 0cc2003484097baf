#pragma once

#include "sim/Simulator.h"
#include "support/FolderFixture.h"

#include <QString>

#include <string>
#include <vector>

// The fixture's folders with a board simulator on a real pseudo-terminal.
class BoardFixture : public FolderFixture {
protected:
    // Writes "comsetup.ini" with Port = the simulator, and the given lines after it.
    void WritePortSettings(const QString& extraLines = QString());
    std::vector<std::string> Received() const { return sim.ReceivedLines(); }

    sim::Simulator sim;
};
