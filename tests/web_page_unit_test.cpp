// The page on the unit with a board (the simulator); the page's other tests need none.
#include "app/RemoteStation.h"
#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "support/PageSockets.h"
#include "support/UnitFixture.h"
#include "web/PageServer.h"

#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

using web::PageServer;

// The page on the unit itself, as the window serves it: what the window would show in a box
// reaches the page as its failure, and no box is opened.
class UnitPageTest : public PageSockets<UnitFixture> {
protected:
    void SetUp() override {
        PageSockets<UnitFixture>::SetUp();
        CreateUnit();
        server = std::make_unique<PageServer>(*unit, *unit, queue);
        Listen(*server);
    }
    void TearDown() override {
        server.reset();
        PageSockets<UnitFixture>::TearDown();
    }
    QString Failure(QWebSocket* page, const QByteArray& command) {
        return Ask(page, command).value(QLatin1String("fehler")).toString();
    }

    net::CommandQueue queue;
    std::unique_ptr<PageServer> server;
};

TEST_F(UnitPageTest, TheWindowsMessagesBecomeThePagesFailures) {
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"verbinden"})")
                    .startsWith(QStringLiteral("Die Port-Einstellungen fehlen")));
    for (const QByteArray& command :
         {QByteArray(R"({"befehl":"setzen"})"),
          QByteArray(R"({"befehl":"speichern","speicher":2})"), QByteArray(R"({"befehl":"info"})")})
        EXPECT_EQ(Failure(page.get(), command), QStringLiteral("COM Port ist nicht connected!"))
            << command.toStdString();

    WritePortSettings();
    unit->LadeEinstellungen();
    const QJsonObject connected = Ask(page.get(), R"({"befehl":"verbinden"})");
    EXPECT_TRUE(connected.value(QLatin1String("ok")).toBool())
        << connected.value(QLatin1String("fehler")).toString().toStdString();
    const QJsonObject info = Ask(page.get(), R"({"befehl":"info"})");
    EXPECT_TRUE(info.value(QLatin1String("text")).toString().startsWith(QStringLiteral("V:")));
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"setzen"})").isEmpty());
    // Connecting read the board's frequency back; Setzen sends the channel it placed.
    EXPECT_EQ(Received().back(), "F145.5000");
    EXPECT_TRUE(reporter.reports.isEmpty()) << reporter.reports.join('|').toStdString();
}

// The station's own Connect answers for itself, not with what an earlier command said.
TEST_F(UnitPageTest, TheStationsConnectAndDisconnectAnswerForThemselves) {
    RemoteStation station(*unit);
    server = std::make_unique<PageServer>(*unit, station, queue);
    Listen(*server);
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());
    EXPECT_EQ(Failure(page.get(), R"({"befehl":"setzen"})"),
              QStringLiteral("COM Port ist nicht connected!"));
    WritePortSettings();
    unit->LadeEinstellungen();
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"verbinden"})").isEmpty());
    EXPECT_TRUE(unit->Connected());
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"trennen"})").isEmpty());
    EXPECT_FALSE(unit->Connected());
    server.reset();
}

} // namespace
