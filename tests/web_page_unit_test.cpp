// The page on the unit with a board (the simulator); the page's other tests need none.
#include "app/RemoteStation.h"
#include "core/RadioUnit.h"
#include "core/Scan.h"
#include "net/CommandQueue.h"
#include "support/PageSockets.h"
#include "support/UnitFixture.h"
#include "tuning/MemoryCsv.h"
#include "web/PageAccess.h"
#include "web/PageServer.h"

#include <QJsonDocument>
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

// The channel list on the page: downloaded as CHIRP's CSV, uploaded in pieces that each fit a
// message, checked whole, and stored only once the page confirms the list it was shown.
class PageChannelList : public UnitPageTest {
protected:
    // A "kanalliste_teil" with `piece` as its JSON string.
    QJsonObject Piece(QWebSocket* page, const QString& piece, bool last, qint64 size = -1) {
        QJsonObject message{{QStringLiteral("id"), ++id},
                            {QStringLiteral("befehl"), QStringLiteral("kanalliste_teil")},
                            {QStringLiteral("teil"), piece},
                            {QStringLiteral("ende"), last}};
        if (size >= 0)
            message.insert(QStringLiteral("groesse"), static_cast<double>(size));
        return Ask(page, QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    // The whole list in pieces of at most 3000 bytes.
    QJsonObject Upload(QWebSocket* page, const QByteArray& csv) {
        QJsonObject answer;
        for (qsizetype at = 0; at < csv.size() || at == 0; at += 3000) {
            answer = Piece(page, QString::fromUtf8(csv.mid(at, 3000)), at + 3000 >= csv.size());
            if (!answer.value(QLatin1String("ok")).toBool())
                break;
        }
        return answer;
    }
    int id = 0;
};

TEST_F(PageChannelList, DownloadsUploadsAndStoresOnlyWhatWasConfirmed) {
    WritePortSettings();
    unit->LadeEinstellungen();
    ConnectToBoard();
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());

    const QJsonObject download = Ask(page.get(), R"({"id":1,"befehl":"kanalliste_holen"})");
    ASSERT_TRUE(download.value(QLatin1String("ok")).toBool());
    const QString csv = download.value(QLatin1String("text")).toString();
    EXPECT_TRUE(csv.startsWith(kCsvHeader + QStringLiteral("\r\n1,,144.012500,")));
    EXPECT_EQ(csv.count(QLatin1Char('\n')), 11);

    // Confirming before any list was checked stores nothing.
    EXPECT_EQ(Failure(page.get(), R"({"id":2,"befehl":"kanalliste_speichern"})"),
              QStringLiteral("Keine geprüfte Kanalliste: bitte die Datei erst hochladen."));
    sim.ClearReceived();
    EXPECT_TRUE(Piece(page.get(), QStringLiteral("Location,Frequency,Skip\r\n3,145.6"), false)
                    .value(QLatin1String("ok"))
                    .toBool());
    const QJsonObject checked = Piece(page.get(), QStringLiteral("000,S\r\n4,144.8000,\r\n"), true);
    ASSERT_TRUE(checked.value(QLatin1String("ok")).toBool())
        << checked.value(QLatin1String("fehler")).toString().toStdString();
    EXPECT_EQ(checked.value(QLatin1String("text")).toString(),
              QStringLiteral("Speicher 3: 145,6000 MHz (beim Suchlauf übersprungen)\n"
                             "Speicher 4: 144,8000 MHz\n\n") +
                  MemoryListQuestion());
    // Read and checked, and not a line to the board yet.
    EXPECT_TRUE(Received().empty());

    const QJsonObject stored = Ask(page.get(), R"({"id":3,"befehl":"kanalliste_speichern"})");
    ASSERT_TRUE(stored.value(QLatin1String("ok")).toBool())
        << stored.value(QLatin1String("fehler")).toString().toStdString();
    EXPECT_EQ(stored.value(QLatin1String("text")).toString(),
              QStringLiteral("2 Speicher aus der Kanalliste gespeichert."));
    sim.WithBoard([](sim::Board& board) {
        EXPECT_EQ(board.Memory(3), "145.6000");
        EXPECT_EQ(board.Memory(4), "144.8000");
    });
    EXPECT_TRUE(unit->MemorySkipped(3));
    // A list is stored once.
    EXPECT_FALSE(Failure(page.get(), R"({"id":4,"befehl":"kanalliste_speichern"})").isEmpty());
    EXPECT_TRUE(reporter.reports.isEmpty()) << reporter.reports.join('|').toStdString();
}

TEST_F(PageChannelList, ABadOrOversizedListIsRefusedWholeAndNothingIsStored) {
    WritePortSettings();
    unit->LadeEinstellungen();
    ConnectToBoard();
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());

    const QJsonObject bad =
        Upload(page.get(), "Location,Frequency,Duplex\r\n1,145.5,\r\n2,145.6,+\r\n");
    EXPECT_FALSE(bad.value(QLatin1String("ok")).toBool());
    EXPECT_EQ(bad.value(QLatin1String("fehler")).toString(),
              QStringLiteral("Die Kanalliste wird nicht übernommen:\nZeile 3: Duplex „+“ kann das "
                             "Gerät nicht; es sendet nur auf seiner Empfangsfrequenz."));
    EXPECT_FALSE(Failure(page.get(), R"({"befehl":"kanalliste_speichern"})").isEmpty());

    // The bound, a byte below it and a byte above, sent in pieces or said by the page at once.
    const auto listOf = [](qint64 size) {
        QByteArray csv = "Location,Frequency\r\n1,145.5\r\n#";
        return csv + QByteArray(size - csv.size(), 'x');
    };
    for (const qint64 size : {kMemoryCsvMaxBytes - 1, kMemoryCsvMaxBytes}) {
        const QJsonObject fits = Upload(page.get(), listOf(size));
        EXPECT_TRUE(fits.value(QLatin1String("ok")).toBool())
            << size << fits.value(QLatin1String("fehler")).toString().toStdString();
    }
    const QJsonObject over = Upload(page.get(), listOf(kMemoryCsvMaxBytes + 1));
    EXPECT_EQ(over.value(QLatin1String("fehler")).toString(), MemoryCsvTooLarge());
    EXPECT_EQ(Piece(page.get(), QString(), true, kMemoryCsvMaxBytes + 1)
                  .value(QLatin1String("fehler"))
                  .toString(),
              MemoryCsvTooLarge());
    EXPECT_EQ(Piece(page.get(), QString(), true, 10 * 1024 * 1024)
                  .value(QLatin1String("fehler"))
                  .toString(),
              MemoryCsvTooLarge());
    // A too large list leaves nothing behind to confirm, not even the list checked before it.
    EXPECT_FALSE(Failure(page.get(), R"({"befehl":"kanalliste_speichern"})").isEmpty());
    EXPECT_TRUE(Received().empty());
    // A piece that is no text, or an end that is no truth value, is no command.
    for (const QByteArray& wrong : {QByteArray(R"({"id":9,"befehl":"kanalliste_teil","teil":5})"),
                                    QByteArray(R"({"id":9,"befehl":"kanalliste_teil","teil":"",)"
                                               R"("ende":1})")})
        EXPECT_EQ(Failure(page.get(), wrong), QStringLiteral("Ungültige Nachricht"));
}

TEST_F(PageChannelList, OnlyAProvenPageOfTheStationsOwnOriginGetsTheList) {
    WritePortSettings();
    unit->LadeEinstellungen();
    ConnectToBoard();
    server.reset();
    server = std::make_unique<PageServer>(*unit, *unit, queue);
    const QString token = QStringLiteral("k2m4n6p8q2r4s6t8v2w4x6y8z2a4b6c8d2e4f6g8h2i4j6k8m2n4");
    Listen(*server, token);
    {
        // Asking for the list in place of proving the access.
        auto page = Page();
        ASSERT_TRUE(page);
        Next(page.get());
        page->sendTextMessage(QStringLiteral(R"({"id":1,"befehl":"kanalliste_holen"})"));
        EXPECT_EQ(Closed(page.get()), QStringLiteral("Ungültige Nachricht"));
    }
    {
        auto page = Page();
        ASSERT_TRUE(page);
        EXPECT_TRUE(Prove(page.get(), token.toLatin1()).isEmpty());
        EXPECT_EQ(Closed(page.get()), QStringLiteral("Zugang abgelehnt"));
    }
    // Another origin, and the station's own host on a port one off, get no socket at all.
    const QString own = origin;
    for (const QString& other : {QStringLiteral("http://evil.example"),
                                 QStringLiteral("http://127.0.0.1:%1").arg(port + 1)}) {
        origin = other;
        EXPECT_FALSE(Page()) << other.toStdString();
    }
    origin = own;
    auto page = Page();
    ASSERT_TRUE(page);
    EXPECT_EQ(Prove(page.get(), web::MakeAccess(token)).value(QLatin1String("art")).toString(),
              QLatin1String("zustand"));
    const QJsonObject download = Ask(page.get(), R"({"id":2,"befehl":"kanalliste_holen"})");
    EXPECT_TRUE(download.value(QLatin1String("text")).toString().startsWith(kCsvHeader));
    EXPECT_EQ(Received(), (std::vector<std::string>{"L"}));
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
