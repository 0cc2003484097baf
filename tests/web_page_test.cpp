#include "core/RadioUnit.h"
#include "net/CommandQueue.h"
#include "net/RigctlServer.h"
#include "support/FakeStation.h"
#include "support/PageSockets.h"
#include "web/PageAccess.h"
#include "web/PageMessage.h"
#include "web/PageServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

using audio::Format;

using web::AccessRules;
using web::PageCommand;
using web::PageServer;

AccessRules Rules(quint16 port, bool tls = false, bool loopback = true) {
    AccessRules rules;
    rules.port = port;
    rules.tls = tls;
    rules.loopback = loopback;
    return rules;
}

// --- who may come in -----------------------------------------------------------------------

TEST(PageAccess, HostOnLoopbackMustNameThisProgramWithItsPort) {
    const AccessRules rules = Rules(8080);
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"LOCALHOST:8080", true},
        {"[::1]:8080", true},
        {"127.0.0.1", false},
        {"localhost:8081", false},
        {"evil.example:8080", false},
        {"127.0.0.1.evil:8080", false},
        {"localhost:8080, evil:8080", false},
        {"", false},
        {"192.168.1.5:8080", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::HostAllowed(c.host, rules), c.allowed) << c.host;
    // Browsers leave out the scheme's own port.
    EXPECT_TRUE(web::HostAllowed("localhost", Rules(80)));
    EXPECT_TRUE(web::HostAllowed("127.0.0.1", Rules(443, true)));
}

TEST(PageAccess, OriginMustBeThePagesOwn) {
    const AccessRules loopback = Rules(8080);
    const AccessRules onPort4732 = Rules(4732);
    const AccessRules onPort80 = Rules(80);
    const AccessRules offLoopback = Rules(8443, true, false);
    struct Case {
        const char* origin;
        const char* host;
        const AccessRules& rules;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", loopback, true},
        {"http://LocalHost:8080", "localhost:8080", loopback, true},
        {"", "127.0.0.1:8080", loopback, false},
        {"null", "127.0.0.1:8080", loopback, false},
        {"http://localhost:8080", "127.0.0.1:8080", loopback, false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", loopback, false},
        {"http://evil.example", "127.0.0.1:8080", loopback, false},
        // Whatever only begins with the page's own origin is another site: another program's
        // page on a longer port, a longer host name, anything after the port.
        {"http://127.0.0.1:4732", "127.0.0.1:4732", onPort4732, true},
        {"http://127.0.0.1:47321", "127.0.0.1:4732", onPort4732, false},
        {"http://localhost", "localhost", onPort80, true},
        {"http://localhost.evil.example", "localhost", onPort80, false},
        {"http://localhost:8000", "localhost", onPort80, false},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080", loopback, false},
        {"http://127.0.0.1:8080@evil.example", "127.0.0.1:8080", loopback, false},
        {"https://shack:8443", "shack:8443", offLoopback, true},
        {"https://shack:84430", "shack:8443", offLoopback, false},
        {"https://shack:8443.evil.example", "shack:8443", offLoopback, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::OriginAllowed(c.origin, c.host, c.rules), c.allowed)
            << c.origin << " for " << c.host;
}

TEST(PageAccess, TheAccessProvesTheTokenWithoutBeingIt) {
    const QString token = QStringLiteral("abcdefghijklmnop_-0123");
    const QByteArray access = web::MakeAccess(token);
    EXPECT_TRUE(web::AccessValid(access, token));
    EXPECT_FALSE(access.contains(token.toLatin1()));
    EXPECT_NE(web::MakeAccess(token), access);
    // Another token, or any change to the access, voids it.
    EXPECT_FALSE(web::AccessValid(access, QStringLiteral("abcdefghijklmnop_-0124")));
    const qsizetype dot = access.indexOf('.');
    for (qsizetype at :
         {qsizetype(0), dot - 1, dot + 1, (dot + access.size()) / 2, access.size() - 1}) {
        QByteArray changed = access;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(web::AccessValid(changed, token)) << at;
    }
    for (const QByteArray& bad : {QByteArray(), QByteArray("."), access.left(dot), access.mid(dot),
                                  access + "x", token.toLatin1()})
        EXPECT_FALSE(web::AccessValid(bad, token)) << bad.toStdString();
    EXPECT_FALSE(web::AccessValid(access, QString()));

    // The login form's token and the access's hash go through one compare; of the right
    // length and wrong in one place only, it still differs: every character counts.
    struct Pair {
        const char* given;
        bool same;
    };
    const Pair pairs[] = {
        {"abcdefghijklmnop_-0123", true},  {"", false},
        {"abcdefghijklmnop_-012", false},  {"abcdefghijklmnop_-01234", false},
        {"Abcdefghijklmnop_-0123", false}, {"abcdefghijkLmnop_-0123", false},
        {"abcdefghijklmnop_-0124", false},
    };
    for (const Pair& p : pairs)
        EXPECT_EQ(web::SameSecret(p.given, token.toLatin1()), p.same) << p.given;

    EXPECT_TRUE(web::TokenWellFormed(token));
    EXPECT_FALSE(web::TokenWellFormed(QStringLiteral("short")));
    EXPECT_FALSE(web::TokenWellFormed(QStringLiteral("abcdefghijklmnop; x=1")));
    EXPECT_FALSE(web::TokenWellFormed(QString(129, QLatin1Char('a'))));
}

TEST(PageAccess, WrongTokensFromOneAddressAreSlowedDown) {
    web::GuessThrottle throttle;
    const QString peer = QStringLiteral("192.0.2.7");
    qint64 now = 1000;
    for (int i = 0; i < web::GuessThrottle::kFreeTries; ++i) {
        EXPECT_EQ(throttle.WaitMs(peer, now), 0);
        throttle.Failed(peer, now);
    }
    EXPECT_EQ(throttle.WaitMs(peer, now), 0);
    throttle.Failed(peer, now);
    EXPECT_EQ(throttle.WaitMs(peer, now), 1000);
    now += 1000;
    throttle.Failed(peer, now);
    EXPECT_EQ(throttle.WaitMs(peer, now), 2000);
    for (int i = 0; i < 20; ++i)
        throttle.Failed(peer, now);
    EXPECT_EQ(throttle.WaitMs(peer, now), web::GuessThrottle::kMaxWaitMs);
    // Another address is not held back. The right token does not end a guesser's wait (it
    // gets through the wait instead), but forgets an owner's few typos.
    EXPECT_EQ(throttle.WaitMs(QStringLiteral("192.0.2.8"), now), 0);
    throttle.Succeeded(peer);
    EXPECT_EQ(throttle.WaitMs(peer, now), web::GuessThrottle::kMaxWaitMs);
    const QString owner = QStringLiteral("192.0.2.9");
    for (int i = 0; i < web::GuessThrottle::kFreeTries; ++i)
        throttle.Failed(owner, now);
    throttle.Succeeded(owner);
    throttle.Failed(owner, now);
    EXPECT_EQ(throttle.WaitMs(owner, now), 0);
}

// --- what a page may say -------------------------------------------------------------------

TEST(PageMessage, ReadsEveryCommandAndRefusesWhatIsNone) {
    struct Case {
        const char* message;
        bool ok;
        PageCommand::Kind kind;
        std::optional<qint64> value;
    };
    using K = PageCommand::Kind;
    const Case cases[] = {
        {R"({"id":1,"befehl":"kanal","kanal":80})", true, K::Kanal, 80},
        {R"({"id":2,"befehl":"frequenz","hz":145512500})", true, K::Frequenz, 145512500},
        {R"({"befehl":"raster","raster":20000})", true, K::Raster, 20000},
        {R"({"befehl":"setzen","hz":145512500})", true, K::Setzen, 145512500},
        {R"({"befehl":"setzen"})", true, K::Setzen, std::nullopt},
        {R"({"befehl":"speicher","speicher":10})", true, K::Speicher, 10},
        {R"({"befehl":"auslesen","speicher":3})", true, K::Auslesen, 3},
        {R"({"befehl":"speichern","speicher":1})", true, K::Speichern, 1},
        {R"({"befehl":"info"})", true, K::Info, std::nullopt},
        {R"({"befehl":"verbinden"})", true, K::Verbinden, std::nullopt},
        {R"({"befehl":"trennen","extra":true})", true, K::Trennen, std::nullopt},
        {R"({"befehl":"speicher","speicher":11})", false, K::Info, std::nullopt},
        {R"({"befehl":"speicher","speicher":0})", false, K::Info, std::nullopt},
        {R"({"befehl":"auslesen"})", false, K::Info, std::nullopt},
        {R"({"befehl":"kanal","kanal":-1})", false, K::Info, std::nullopt},
        {R"({"befehl":"kanal","kanal":1.5})", false, K::Info, std::nullopt},
        {R"({"befehl":"kanal","kanal":"80"})", false, K::Info, std::nullopt},
        {R"({"befehl":"setzen","hz":null})", false, K::Info, std::nullopt},
        {R"({"befehl":"senden"})", false, K::Info, std::nullopt},
        {R"({"befehl":["info"]})", false, K::Info, std::nullopt},
        {R"({"id":"7","befehl":"info"})", false, K::Info, std::nullopt},
        {R"({"id":1e300,"befehl":"info"})", false, K::Info, std::nullopt},
        {R"(["info"])", false, K::Info, std::nullopt},
        {R"({"befehl":"info")", false, K::Info, std::nullopt},
        {"", false, K::Info, std::nullopt},
        // A key given twice says two things; Qt would take the last.
        {R"({"befehl":"setzen","befehl":"info"})", false, K::Info, std::nullopt},
        {R"({"befehl":"setzen","bef\u0065hl":"info"})", false, K::Info, std::nullopt},
        {R"({"id":1,"befehl":"kanal","kanal":3,"kanal":80})", false, K::Info, std::nullopt},
        {R"({"befehl":"info","x":{"a":1,"a":2},"y":["befehl","befehl"]})", true, K::Info,
         std::nullopt},
        {R"({"id":3,"befehl":"hoeren","format":"opus"})", true, K::Hoeren, 1},
        {R"({"befehl":"hoeren","format":"adpcm"})", true, K::Hoeren, 2},
        {R"({"befehl":"hoeren","format":"aus"})", true, K::Hoeren, 0},
        {R"({"befehl":"hoeren"})", false, K::Info, std::nullopt},
        {R"({"befehl":"hoeren","format":"Opus"})", false, K::Info, std::nullopt},
        {R"({"befehl":"hoeren","format":1})", false, K::Info, std::nullopt},
        {R"({"befehl":"hoeren","format":"opus","format":"adpcm"})", false, K::Info, std::nullopt},
    };
    for (const Case& c : cases) {
        PageCommand command;
        std::optional<qint64> id;
        ASSERT_EQ(web::ParsePageCommand(c.message, command, id), c.ok) << c.message;
        if (!c.ok)
            continue;
        EXPECT_EQ(command.kind, c.kind) << c.message;
        EXPECT_EQ(command.value, c.value) << c.message;
    }
    // A bad message's id still reaches its error answer.
    PageCommand command;
    std::optional<qint64> id;
    EXPECT_FALSE(web::ParsePageCommand(R"({"id":9,"befehl":"senden"})", command, id));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(web::AnswerMessage(id, web::kUngueltigeNachricht),
              QByteArray(R"({"art":"antwort","fehler":"Ungültige Nachricht","id":9,"ok":false})"));
    EXPECT_EQ(web::AnswerMessage(std::nullopt, QString(), QStringLiteral("V:1\r\n")),
              QByteArray(R"({"art":"antwort","id":null,"ok":true,"text":"V:1\r\n"})"));

    // The access, as the first message in token mode.
    QByteArray access;
    EXPECT_TRUE(web::ParseAccessMessage(R"({"befehl":"zugang","zugang":"n.h"})", access));
    EXPECT_EQ(access, "n.h");
    for (const char* message : {R"({"befehl":"zugang"})", R"({"befehl":"zugang","zugang":1})",
                                R"({"befehl":"info","zugang":"n.h"})",
                                R"({"befehl":"zugang","zugang":"a","zugang":"b"})", "zugang"})
        EXPECT_FALSE(web::ParseAccessMessage(message, access)) << message;
}

// --- the server, over real sockets --------------------------------------------------------

// The server on a unit without a board, with a stand-in station that notes every command.
class PageServerTest : public PageSockets<::testing::Test> {
protected:
    void Start(const QString& token = QString()) { Listen(server, token); }

    RadioUnit unit;
    FakeStation station;
    net::CommandQueue queue;
    PageServer server{unit, station, queue};
};

TEST_F(PageServerTest, ServesThePageOnlyUnderItsOwnName) {
    Start();
    const QByteArray page = Get("/", Host());
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.left(200).toStdString();
    EXPECT_TRUE(page.contains("Content-Security-Policy: default-src 'none'"));
    EXPECT_TRUE(page.contains("<html"));
    EXPECT_TRUE(Get("/sevenseg.ttf", "localhost:" + QByteArray::number(port)).contains("font/ttf"));
    EXPECT_TRUE(Get("/nichts", Host()).startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(Request("POST / HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 0\r\n\r\n")
                    .startsWith("HTTP/1.1 405"));

    // DNS rebinding: another name for this address gets the refusal and nothing else.
    for (const QByteArray& host : {QByteArray("evil.example:") + QByteArray::number(port),
                                   QByteArray("127.0.0.1"), QByteArray()}) {
        const QByteArray refused = Get("/", host);
        EXPECT_TRUE(refused.startsWith("HTTP/1.1 421")) << host.toStdString();
        EXPECT_TRUE(refused.endsWith("\r\n\r\n")) << refused.toStdString();
        EXPECT_FALSE(refused.contains("html"));
    }
    const QByteArray upgrade = Handshake("evil.example:" + QByteArray::number(port),
                                         "http://evil.example:" + QByteArray::number(port));
    EXPECT_TRUE(upgrade.startsWith("HTTP/1.1 421")) << upgrade.toStdString();
}

TEST_F(PageServerTest, AWebSocketOnlyFromThePagesOwnOrigin) {
    Start();
    for (const QByteArray& foreign : {QByteArray(), QByteArray("http://evil.example"),
                                      QByteArray("null"), QByteArray("http://localhost:1")}) {
        const QByteArray refused = Handshake(Host(), foreign);
        EXPECT_TRUE(refused.startsWith("HTTP/1.1 403")) << foreign.toStdString();
    }
    EXPECT_TRUE(Handshake(Host(), origin.toLatin1()).startsWith("HTTP/1.1 101"));

    auto page = Page();
    ASSERT_TRUE(page);
    const QJsonObject state = Next(page.get());
    EXPECT_EQ(state.value(QLatin1String("art")).toString(), QLatin1String("zustand"));
    EXPECT_EQ(state.value(QLatin1String("anzeige")).toString(), QLatin1String("144000 0"));
    EXPECT_EQ(state.value(QLatin1String("speicher")).toArray().size(), 10);
    EXPECT_TRUE(station.calls.isEmpty());
}

TEST_F(PageServerTest, CommandsReachTheStationAndEveryPageSeesTheChange) {
    Start();
    auto first = Page();
    auto second = Page();
    ASSERT_TRUE(first && second);
    Next(first.get());
    Next(second.get());

    struct Case {
        const char* command;
        const char* call;
    };
    const Case cases[] = {
        {R"({"id":1,"befehl":"setzen","hz":145512500})", "SetFrequency 145512500"},
        {R"({"id":2,"befehl":"auslesen","speicher":3})", "RecallMemory 3"},
        {R"({"id":3,"befehl":"speichern","speicher":4})", "StoreMemory"},
        {R"({"id":4,"befehl":"raster","raster":20000})", "SetStepHz 20000"},
        {R"({"id":5,"befehl":"verbinden"})", "ConnectUnit"},
        {R"({"id":6,"befehl":"trennen"})", "DisconnectUnit"},
    };
    for (const Case& c : cases) {
        station.calls.clear();
        const QJsonObject answer = Ask(first.get(), c.command);
        EXPECT_TRUE(answer.value(QLatin1String("ok")).toBool()) << c.command;
        EXPECT_EQ(station.calls, QStringList{QString::fromLatin1(c.call)}) << c.command;
    }
    const QJsonObject info = Ask(first.get(), R"({"id":7,"befehl":"info"})");
    EXPECT_EQ(info.value(QLatin1String("text")).toString(), QStringLiteral("V:Velmo 2.3\r\n"));
    EXPECT_EQ(info.value(QLatin1String("id")).toInt(), 7);

    // Tuning without sending changes the unit, and the other page is told.
    received[second.get()].clear();
    EXPECT_TRUE(Ask(first.get(), R"({"befehl":"frequenz","hz":145512500})")
                    .value(QLatin1String("ok"))
                    .toBool());
    QJsonObject seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen = Next(second.get(), 50);
            return seen.value(QLatin1String("anzeige")).toString() == QLatin1String("145512 5");
        },
        3000));
    EXPECT_EQ(seen.value(QLatin1String("zustand")).toString(), QLatin1String("offen"));
    EXPECT_EQ(unit.Channel(), 121);
}

// A state that was last sent before every page closed is not taken as what a new page shows.
TEST_F(PageServerTest, APageThatComesLaterSeesEveryChange) {
    Start();
    {
        auto first = Page();
        ASSERT_TRUE(first);
        Next(first.get());
        unit.PlaceFrequency(145512500);
        ASSERT_EQ(Next(first.get()).value(QLatin1String("anzeige")).toString(),
                  QStringLiteral("145512 5"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.PageCount() == 0; }, 3000));
    unit.SetChannel(0);
    auto later = Page();
    ASSERT_TRUE(later);
    EXPECT_EQ(Next(later.get()).value(QLatin1String("anzeige")).toString(),
              QStringLiteral("144000 0"));
    unit.PlaceFrequency(145512500);
    EXPECT_EQ(Next(later.get()).value(QLatin1String("anzeige")).toString(),
              QStringLiteral("145512 5"));
}

TEST_F(PageServerTest, RefusalsAndFailuresAreAnsweredInGerman) {
    Start();
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());

    station.busy = true;
    EXPECT_EQ(
        Ask(page.get(), R"({"id":1,"befehl":"setzen"})").value(QLatin1String("fehler")).toString(),
        QStringLiteral("belegt"));
    station.busy = false;
    EXPECT_TRUE(station.calls.isEmpty());

    station.unitResult = net::kRigRejected;
    EXPECT_EQ(Ask(page.get(), R"({"id":2,"befehl":"setzen","hz":145500000})")
                  .value(QLatin1String("fehler"))
                  .toString(),
              QStringLiteral("Das Velmogerät meldet einen Fehler."));
    station.unitResult = net::kRigPowerOff;
    EXPECT_EQ(Ask(page.get(), R"({"id":3,"befehl":"speichern","speicher":2})")
                  .value(QLatin1String("fehler"))
                  .toString(),
              QStringLiteral("Nicht verbunden"));
    EXPECT_EQ(Ask(page.get(), R"({"id":4,"befehl":"frequenz","hz":147000000})")
                  .value(QLatin1String("fehler"))
                  .toString(),
              QStringLiteral("Die Frequenz liegt nicht zwischen 144,000 und 146,000 MHz."));
    EXPECT_EQ(Ask(page.get(), R"({"id":5,"befehl":"kanal","kanal":161})")
                  .value(QLatin1String("fehler"))
                  .toString(),
              QStringLiteral("Ungültiger Wert"));
    const QJsonObject bad = Ask(page.get(), R"({"id":6,"befehl":"senden"})");
    EXPECT_EQ(bad.value(QLatin1String("fehler")).toString(), QStringLiteral("Ungültige Nachricht"));
    EXPECT_EQ(bad.value(QLatin1String("id")).toInt(), 6);
    page->sendBinaryMessage("\x01\x02");
    EXPECT_EQ(Next(page.get()).value(QLatin1String("fehler")).toString(),
              QStringLiteral("Ungültige Nachricht"));
    // Still there after all that.
    EXPECT_TRUE(Ask(page.get(), R"({"befehl":"speicher","speicher":2})")
                    .value(QLatin1String("ok"))
                    .toBool());
    EXPECT_EQ(unit.SelectedMemory(), 2);
}

TEST_F(PageServerTest, LimitsPagesMessagesAndFloods) {
    Start();
    std::vector<std::unique_ptr<QWebSocket>> pages;
    for (int i = 0; i < PageServer::kMaxPages; ++i) {
        pages.push_back(Page());
        ASSERT_TRUE(pages.back()) << i;
    }
    EXPECT_TRUE(Handshake(Host(), origin.toLatin1()).startsWith("HTTP/1.1 503"));
    pages.pop_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.PageCount() < PageServer::kMaxPages; }, 3000));
    EXPECT_TRUE(Page());
    pages.clear();

    auto big = Page();
    ASSERT_TRUE(big);
    big->sendTextMessage(QString(PageServer::kMaxMessage + 1, QLatin1Char(' ')));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return big->state() == QAbstractSocket::UnconnectedState; }, 3000));

    auto flood = Page();
    auto calm = Page();
    ASSERT_TRUE(flood && calm);
    for (int i = 0; i < PageServer::kBurst + 50; ++i)
        flood->sendTextMessage(QStringLiteral(R"({"befehl":"kanal","kanal":1})"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return flood->state() == QAbstractSocket::UnconnectedState; }, 5000));
    Next(calm.get());
    EXPECT_TRUE(
        Ask(calm.get(), R"({"befehl":"kanal","kanal":2})").value(QLatin1String("ok")).toBool());
}

// A page's command waits its turn behind a rigctld client's, even while that one sits in a
// nested event loop (a box the window shows), and is never run inside it.
TEST_F(PageServerTest, PagesAndRigctldClientsShareOneQueue) {
    Start();
    auto page = Page();
    ASSERT_TRUE(page);
    Next(page.get());
    bool pageRanInside = false;
    net::RigctlServer rigctl{[&](QByteArrayView) {
                                 page->sendTextMessage(
                                     QStringLiteral(R"({"id":1,"befehl":"setzen"})"));
                                 QTest::qWait(300);
                                 pageRanInside = !station.calls.isEmpty();
                                 return net::RigctlReply{"RPRT 0\n"};
                             },
                             &queue};
    QString error;
    ASSERT_TRUE(rigctl.Listen(QHostAddress::LocalHost, 0, error));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rigctl.ServerPort());
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write("F 145500000\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.calls.size() == 1; }, 5000));
    EXPECT_FALSE(pageRanInside);
    EXPECT_EQ(station.calls, QStringList{QStringLiteral("SetFrequency 144000000")});
}

TEST_F(PageServerTest, InTokenModeOnlyAPageWithTheAccessSeesTheUnit) {
    // A token of the older kind, look-alikes and all, as a settings file may still hold.
    const QString token = QStringLiteral("Zq3-abcdefghijklmnopqrstuvwx_0123456789");
    Start(token);

    // The page's files hold no secret; the login is where the page sends a browser without
    // an access.
    EXPECT_TRUE(Get("/seite.js", Host()).startsWith("HTTP/1.1 200"));
    const QByteArray login = Get("/anmelden", Host());
    EXPECT_TRUE(login.contains("name=\"schluessel\"")) << login.toStdString();
    EXPECT_TRUE(Get("/anmelden.js", Host()).startsWith("HTTP/1.1 200"));
    // It says where the token is found, and takes one from the QR code's fragment.
    EXPECT_TRUE(login.contains("Den Zugangsschlüssel zeigt das Fenster unter \"Geräte Info\" "
                               "und die Station beim Start im Terminal"))
        << login.toStdString();
    EXPECT_TRUE(login.contains("<script src=\"/anmelden.js\""));

    // Another site's form may not even try.
    EXPECT_TRUE(PostLogin("schluessel=" + token.toLatin1(), "http://evil.example")
                    .startsWith("HTTP/1.1 403"));
    const QByteArray good = PostLogin("schluessel=" + token.toLatin1(), origin.toLatin1());
    EXPECT_TRUE(good.startsWith("HTTP/1.1 200")) << good.toStdString();
    // Nothing is left in a cookie, and the token itself goes nowhere.
    EXPECT_FALSE(good.contains("Set-Cookie"));
    EXPECT_FALSE(good.contains(token.toLatin1()));
    const QByteArray access = AccessIn(good);
    ASSERT_TRUE(web::AccessValid(access, token)) << good.toStdString();

    {
        auto page = Page();
        ASSERT_TRUE(page);
        EXPECT_EQ(Prove(page.get(), access).value(QLatin1String("art")).toString(),
                  QLatin1String("zustand"));
        EXPECT_EQ(server.PageCount(), 1);
    }
    // A page that shows no access, or the token itself, or talks first, gets nothing.
    {
        auto page = Page();
        ASSERT_TRUE(page);
        EXPECT_TRUE(Prove(page.get(), token.toLatin1()).isEmpty());
        EXPECT_EQ(Closed(page.get()), QStringLiteral("Zugang abgelehnt"));
    }
    {
        auto page = Page();
        ASSERT_TRUE(page);
        Next(page.get());
        page->sendTextMessage(QStringLiteral(R"({"id":1,"befehl":"setzen"})"));
        EXPECT_EQ(Closed(page.get()), QStringLiteral("Ungültige Nachricht"));
        EXPECT_TRUE(station.calls.isEmpty());
    }
    // An old version's cookie, which carried the token to every port of the host, is cleared.
    EXPECT_TRUE(Get("/", Host(), "Cookie: velmo_zugang=" + token.toLatin1() + "\r\n")
                    .contains("Set-Cookie: velmo_zugang=; Path=/; Max-Age=0"));
}

// --- the receive audio -------------------------------------------------------------------

// A frame as the capture makes it: both formats' messages, the sequence in each header.
audio::SharedFrame Frame(quint32 sequence, bool carrier = false) {
    auto frame = std::make_shared<audio::AudioFrame>();
    frame->sequence = sequence;
    frame->carrier = carrier;
    for (Format format : {Format::Opus, Format::ImaAdpcm}) {
        QByteArray packet(audio::kHeaderBytes, '\0');
        packet[0] = char(format);
        packet[1] = char(carrier ? audio::kFlagCarrier : 0);
        packet[2] = char(-20);
        for (int i = 0; i < 4; ++i)
            packet[4 + i] = char((sequence >> (24 - 8 * i)) & 0xff);
        packet += QByteArray(format == Format::Opus ? 60 : audio::kAdpcmBytes, char(format));
        frame->packets[int(format) - 1] = packet;
    }
    return frame;
}

quint32 SequenceOf(const QByteArray& packet) {
    return (quint32(quint8(packet[4])) << 24) | (quint32(quint8(packet[5])) << 16) |
           (quint32(quint8(packet[6])) << 8) | quint32(quint8(packet[7]));
}

class PageAudioTest : public PageServerTest {
protected:
    // The binary messages each socket got.
    std::unique_ptr<QWebSocket> Listener() {
        auto page = Page();
        if (page)
            QObject::connect(page.get(), &QWebSocket::binaryMessageReceived, page.get(),
                             [this, s = page.get()](const QByteArray& m) { frames[s] << m; });
        return page;
    }
    void On(bool active = true, const QString& message = QString(), bool busy = false) {
        server.SetAudio({true, active, message, busy});
    }
    // Waits for the frames sent so far to have come round to every page.
    void Settle() { QTest::qWait(200); }

    std::map<QWebSocket*, QList<QByteArray>> frames;
};

// "ton" in the state follows the audio; "hoeren" wants it on, and each page gets the frames
// in the format it asked for, from then until it says "aus".
TEST_F(PageAudioTest, EachListeningPageGetsTheFramesInItsFormat) {
    Start();
    auto opus = Listener();
    auto plain = Listener();
    auto deaf = Listener();
    ASSERT_TRUE(opus && plain && deaf);
    EXPECT_EQ(Next(opus.get()).value(QLatin1String("ton")).toObject(),
              QJsonObject({{QStringLiteral("an"), false}}));
    const QJsonObject refused = Ask(opus.get(), R"({"id":5,"befehl":"hoeren","format":"opus"})");
    EXPECT_FALSE(refused.value(QLatin1String("ok")).toBool());
    EXPECT_EQ(refused.value(QLatin1String("fehler")).toString(),
              QStringLiteral("Kein Ton eingerichtet"));
    Next(plain.get());
    Next(deaf.get());

    const QString missing =
        QStringLiteral("Tonquelle velmotest nicht verfügbar: kein solches Gerät");
    On(false, missing);
    const QJsonObject ton = Next(deaf.get()).value(QLatin1String("ton")).toObject();
    EXPECT_EQ(ton, QJsonObject({{QStringLiteral("an"), true},
                                {QStringLiteral("aktiv"), false},
                                {QStringLiteral("meldung"), missing},
                                {QStringLiteral("belegt"), false}}));
    On(true, QString(), true);
    EXPECT_TRUE(Next(deaf.get())
                    .value(QLatin1String("ton"))
                    .toObject()
                    .value(QLatin1String("belegt"))
                    .toBool());

    server.AudioFrame(Frame(1));
    EXPECT_TRUE(Ask(opus.get(), R"({"id":6,"befehl":"hoeren","format":"opus"})")
                    .value(QLatin1String("ok"))
                    .toBool());
    EXPECT_TRUE(Ask(plain.get(), R"({"id":7,"befehl":"hoeren","format":"adpcm"})")
                    .value(QLatin1String("ok"))
                    .toBool());
    for (quint32 i = 2; i <= 4; ++i) {
        server.AudioFrame(Frame(i, i == 3));
        Settle();
    }
    ASSERT_EQ(frames[opus.get()].size(), 3);
    ASSERT_EQ(frames[plain.get()].size(), 3);
    EXPECT_TRUE(frames[deaf.get()].isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[opus.get()][i], Frame(i + 2, i == 1)->Packet(Format::Opus));
        EXPECT_EQ(frames[plain.get()][i], Frame(i + 2, i == 1)->Packet(Format::ImaAdpcm));
    }

    EXPECT_TRUE(Ask(opus.get(), R"({"id":8,"befehl":"hoeren","format":"aus"})")
                    .value(QLatin1String("ok"))
                    .toBool());
    server.AudioFrame(Frame(5));
    Settle();
    EXPECT_EQ(frames[opus.get()].size(), 3);
    EXPECT_EQ(frames[plain.get()].size(), 4);
    // A window's box holds up no listening: no command of the unit waits for it.
    EXPECT_TRUE(station.calls.isEmpty());
}

// Frames come faster than a page reads (here: the server's thread never lets the socket
// write): the page keeps the newest 250 ms at most, in order, and is not closed for it.
TEST_F(PageAudioTest, APageThatDoesNotReadLosesTheOldestFramesAndStays) {
    Start();
    On();
    auto page = Listener();
    ASSERT_TRUE(page);
    Next(page.get());
    ASSERT_TRUE(Ask(page.get(), R"({"befehl":"hoeren","format":"adpcm"})")
                    .value(QLatin1String("ok"))
                    .toBool());
    constexpr quint32 kSent = 2000;
    for (quint32 i = 0; i < kSent; ++i)
        server.AudioFrame(Frame(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames[page.get()].size() > 0; }, 3000));
    Settle();
    const QList<QByteArray>& got = frames[page.get()];
    const int inSocket =
        int(web::PageSocket::kAudioUnsent / (audio::kHeaderBytes + audio::kAdpcmBytes)) + 1;
    EXPECT_LE(got.size(), audio::ListenerQueue::kMaxFrames + inSocket);
    EXPECT_EQ(SequenceOf(got.last()), kSent - 1);
    for (int i = 1; i < got.size(); ++i)
        EXPECT_LT(SequenceOf(got[i - 1]), SequenceOf(got[i]));
    EXPECT_EQ(page->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.PageCount(), 1);
}

// In token mode a page hears nothing before it proved the access, and may not even ask.
TEST_F(PageAudioTest, InTokenModeOnlyAProvenPageHearsTheAudio) {
    const QString token = QStringLiteral("Zq3abcdefghijklmnopqrstuvwx0123456789");
    Start(token);
    On();
    const QByteArray access =
        AccessIn(PostLogin("schluessel=" + token.toLatin1(), origin.toLatin1()));
    auto proven = Listener();
    auto waiting = Listener();
    auto asking = Listener();
    ASSERT_TRUE(proven && waiting && asking);
    ASSERT_EQ(Prove(proven.get(), access).value(QLatin1String("art")).toString(),
              QLatin1String("zustand"));
    ASSERT_TRUE(Ask(proven.get(), R"({"befehl":"hoeren","format":"opus"})")
                    .value(QLatin1String("ok"))
                    .toBool());
    Next(waiting.get());
    Next(asking.get());
    asking->sendTextMessage(QStringLiteral(R"({"befehl":"hoeren","format":"opus"})"));
    EXPECT_EQ(Closed(asking.get()), QStringLiteral("Ungültige Nachricht"));
    for (quint32 i = 0; i < 3; ++i)
        server.AudioFrame(Frame(i));
    Settle();
    EXPECT_EQ(frames[proven.get()].size(), 3);
    EXPECT_TRUE(frames[waiting.get()].isEmpty());
    EXPECT_TRUE(frames[asking.get()].isEmpty());
    EXPECT_TRUE(received[waiting.get()].isEmpty());
}

} // namespace
