#include "support/UnitFixture.h"

void UnitFixture::TearDown() {
    unit.reset();
    BoardFixture::TearDown();
}

void UnitFixture::CreateUnit() {
    unit = std::make_unique<RadioUnit>();
    unit->SetReporter(&reporter);
    // A silent board is given up on quickly; the limit itself is the same code path.
    unit->SetPollsPerCharacter(150);
    unit->Create();
}

void UnitFixture::ConnectToBoard() {
    unit->Connect();
    ASSERT_TRUE(unit->Connected()) << reporter.reports.join(u'|').toStdString();
    sim.ClearReceived();
}
