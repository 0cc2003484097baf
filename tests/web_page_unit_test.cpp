// The page on the unit with a board (the simulator); the page's other tests need none.
#include "app/RemoteStation.h"
#include "core/RadioUnit.h"
#include "core/Scan.h"
#include "net/CommandQueue.h"
#include "support/PageSockets.h"
#include "support/UnitFixture.h"
#include "web/PageServer.h"

#include <QElapsedTimer>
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

// The page starts a memory and a band scan and stops it; its state tells where the scan is
// and, once held or stopped, the channel it stopped on. A page's tuning stops it.
TEST_F(UnitPageTest, ThePageStartsAndStopsTheScanAndSeesWhereItIs) {
    WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nScanPause=1\n");
    WritePortSettings();
    unit->LadeEinstellungen();
    ConnectToBoard();
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());
    // The scan's state at a moment the test waits for, as the page saw it last.
    QJsonObject scan;
    auto waitFor = [&](const QString& zustand, int timeoutMs = 5000) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            const QJsonObject message = Next(page.get(), timeoutMs);
            if (message.value(QLatin1String("art")).toString() != QLatin1String("zustand"))
                continue;
            scan = message.value(QLatin1String("suchlauf")).toObject();
            if (scan.value(QLatin1String("zustand")).toString() == zustand &&
                scan.value(QLatin1String("hz")).toDouble() != 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"suchlauf","art":"speicher"})").isEmpty());
    ASSERT_TRUE(waitFor(QStringLiteral("sucht")));
    EXPECT_EQ(scan.value(QLatin1String("art")).toString(), QStringLiteral("speicher"));
    EXPECT_EQ(scan.value(QLatin1String("kanal")).toInt(), 1);
    EXPECT_EQ(scan.value(QLatin1String("hz")).toDouble(), 144012500.0);
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"suchlauf","art":"stopp"})").isEmpty());
    ASSERT_TRUE(waitFor(QStringLiteral("aus")));
    // The last scan's kind, and where it stopped.
    EXPECT_EQ(scan.value(QLatin1String("art")).toString(), QStringLiteral("speicher"));
    EXPECT_GE(scan.value(QLatin1String("kanal")).toInt(), 1);

    EXPECT_TRUE(
        Failure(page.get(), R"({"befehl":"suchlauf","art":"band","von":145100000,"bis":145000000})")
            .isEmpty());
    ASSERT_TRUE(waitFor(QStringLiteral("sucht")));
    EXPECT_EQ(scan.value(QLatin1String("art")).toString(), QStringLiteral("band"));
    EXPECT_EQ(scan.value(QLatin1String("hz")).toDouble(), 145000000.0);
    EXPECT_EQ(scan.value(QLatin1String("kanal")).toInt(), 80);
    // The page's slider is a tuning of its own.
    EXPECT_TRUE(Failure(page.get(), R"({"befehl":"kanal","kanal":3})").isEmpty());
    EXPECT_FALSE(unit->Scanner().Active());

    EXPECT_EQ(Failure(page.get(), R"({"befehl":"suchlauf","art":"band","von":1,"bis":145000000})"),
              QStringLiteral("Kein Suchlauf: die Frequenzen liegen nicht zwischen 144,000 und "
                             "146,000 MHz."));
    for (const QByteArray& bad :
         {QByteArray(R"({"befehl":"suchlauf"})"), QByteArray(R"({"befehl":"suchlauf","art":"x"})"),
          QByteArray(R"({"befehl":"suchlauf","art":"band","von":145000000})"),
          QByteArray(R"({"befehl":"suchlauf","art":"band","von":"145","bis":145000000})")})
        EXPECT_EQ(Failure(page.get(), bad), QStringLiteral("Ungültige Nachricht"))
            << bad.toStdString();
    EXPECT_FALSE(unit->Scanner().Active());
}

} // namespace
