/*
 * Checks how command-line options and the [Netzwerk] section of setvelmo.cfg decide where the
 * rigctl server and the web page listen. The parser is tested on bare argument lists; the other
 * tests write a settings file, let a unit read it and pass that unit to the start functions. A
 * start returns false both when the service is off and when it fails, so the error string tells
 * the two apart. Settings reach a unit through CreateUnit or, once it exists, through
 * LadeEinstellungen, so each rewrite of the file is followed by one of these before the next
 * start.
 */
#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "app/PageControl.h"
#include "net/CommandQueue.h"
#include "net/RigctlServer.h"
#include "support/FakeStation.h"
#include "support/ProgramRun.h"
#include "support/UnitFixture.h"
#include "web/PageServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, ParsesTheProgramsOptionsAndLeavesTheRestToQt) {
    // address and port are compared only in rows where listen is true, and rows with ok false need
    // nothing but a non-empty error, so the other columns there are fillers.
    struct Case {
        QStringList arguments;
        bool ok;
        bool listen;
        const char* address;
        quint16 port;
        bool headless;
        QStringList forQt;
    };
    const QString self = QStringLiteral("velmo-terminal");
    const Case cases[] = {
        {{self}, true, false, "", 0, false, {self}},
        {{self, "--listen", "4532"}, true, true, "127.0.0.1", 4532, false, {self}},
        {{self, "--listen=0.0.0.0:4533", "--headless"}, true, true, "0.0.0.0", 4533, true, {self}},
        {{self, "-platform", "offscreen", "--listen", "[::1]:4532"},
         true,
         true,
         "::1",
         4532,
         false,
         {self, "-platform", "offscreen"}},
        {{self, "--listen"}, false, false, "", 0, false, {}},
        {{self, "--listen", "host:4532"}, false, false, "", 0, false, {}},
        {{self, "--listen", "99999"}, false, false, "", 0, false, {}},
        {{self, "--lsten", "4532"}, false, false, "", 0, false, {}},
    };
    for (const Case& c : cases) {
        CommandLine parsed;
        QString error;
        const std::string what = c.arguments.join(' ').toStdString();
        // A wrong verdict ends the whole test, since the fields checked below mean something only
        // after a successful parse.
        ASSERT_EQ(ParseCommandLine(c.arguments, parsed, error), c.ok) << what;
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty()) << what;
            continue;
        }
        EXPECT_EQ(parsed.listenGiven, c.listen) << what;
        if (c.listen) {
            EXPECT_EQ(parsed.listenAddress, QHostAddress(QLatin1String(c.address))) << what;
            EXPECT_EQ(parsed.listenPort, c.port) << what;
        }
        EXPECT_EQ(parsed.headless, c.headless) << what;
        EXPECT_EQ(parsed.qtArguments, c.forQt) << what;
    }
}

TEST(CommandLineTest, TakesWhereToServeThePage) {
    const QString self = QStringLiteral("velmo-station");
    CommandLine parsed;
    QString error;
    ASSERT_TRUE(ParseCommandLine({self, "--web", "8080", "--listen", "4532"}, parsed, error));
    EXPECT_TRUE(parsed.webGiven);
    EXPECT_EQ(parsed.webAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(parsed.webPort, 8080);
    EXPECT_EQ(parsed.listenPort, 4532);
    ASSERT_TRUE(ParseCommandLine({self, "--web=0.0.0.0:8443"}, parsed, error));
    EXPECT_EQ(parsed.webAddress, QHostAddress(QStringLiteral("0.0.0.0")));
    // The same object held a listen port from the parse before, so this shows that parsing starts
    // from fresh values.
    EXPECT_FALSE(parsed.listenGiven);
    // A missing value, a value that is no number and port 0 are all refused, each with a message
    // that opens with the option's name.
    for (const QStringList& wrong : {QStringList{self, "--web"}, QStringList{self, "--web", "x"},
                                     QStringList{self, "--web=0"}}) {
        EXPECT_FALSE(ParseCommandLine(wrong, parsed, error)) << wrong.join(' ').toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("--web"))) << error.toStdString();
    }
}

} // namespace

// The network section of "setvelmo.cfg" and the command line, as both programs start it.
namespace {

class NetworkSettings : public UnitFixture {
protected:
    // The given lines land at the end, inside [Netzwerk], and must bring their own line breaks.
    void WriteNetwork(const QString& lines) {
        WriteFile(QStringLiteral("setvelmo.cfg"),
                  QStringLiteral("[Allgemein]\nScanPause=30\nAutoConnect=0\n[Netzwerk]\n%1")
                      .arg(lines)
                      .toUtf8());
    }
    // Dereferences unit, so CreateUnit must come first. The reason for a failure is left in error.
    bool Start(const CommandLine& options = {}) {
        return StartNetworkControl(server, options, *unit, error);
    }
    // The handler gives one fixed reply to whatever is asked, because these tests look at where
    // the server listens and not at its commands.
    net::RigctlServer server{[](QByteArrayView) { return net::RigctlReply{"RPRT 0\n"}; }};
    QString error;
};

TEST_F(NetworkSettings, IsOffUnlessThePortIsSet) {
    CreateUnit();
    EXPECT_EQ(unit->Rigctl().port, 0);
    EXPECT_EQ(unit->Rigctl().address, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(Start());
    // Port 0 means switched off, which is not a failure and so leaves no message.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(server.IsListening());
}

TEST_F(NetworkSettings, ListensWhereTheSettingsSay) {
    const quint16 port = FreeLoopbackPort();
    WriteNetwork(QStringLiteral("Port=%1\nAdresse=127.0.0.1\n").arg(port));
    CreateUnit();
    ASSERT_TRUE(Start()) << error.toStdString();
    EXPECT_EQ(server.Endpoint(), QStringLiteral("127.0.0.1:%1").arg(port));
}

TEST_F(NetworkSettings, TheCommandLineWins) {
    // Port 1 differs from the free port given below, so the final comparison fails if the file's
    // value is used.
    WriteNetwork(QStringLiteral("Port=1\nAdresse=127.0.0.1\n"));
    CreateUnit();
    CommandLine options;
    options.listenGiven = true;
    options.listenAddress = QHostAddress::LocalHost;
    options.listenPort = FreeLoopbackPort();
    ASSERT_TRUE(Start(options)) << error.toStdString();
    EXPECT_EQ(server.ServerPort(), options.listenPort);
}

TEST_F(NetworkSettings, ABadSettingOrATakenPortIsReportedByName) {
    // 70000 is beyond the 16-bit port range, and the message must quote the setting as it was
    // written.
    WriteNetwork(QStringLiteral("Port=70000\n"));
    CreateUnit();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(error.contains(QStringLiteral("Port=70000"))) << error.toStdString();

    // Port 0 lets the system choose a port, and this socket keeps it occupied until the end of the
    // test, so the start below cannot bind it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    WriteNetwork(QStringLiteral("Port=%1\nAdresse=127.0.0.1\n").arg(taken.serverPort()));
    unit->LadeEinstellungen();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())))
        << error.toStdString();
    EXPECT_FALSE(server.IsListening());
}

} // namespace

// The page's settings in "setvelmo.cfg" and --web, as both programs start the page.
namespace {

class PageSettings : public NetworkSettings {
protected:
    // The page of the unit made by CreateUnit, made at its first start.
    bool StartPage(const CommandLine& options = {}) {
        // The server needs a unit, which exists only after CreateUnit, so it cannot be made with
        // the fixture. Later starts reuse the same server with the settings read since.
        if (!pageServer)
            pageServer = std::make_unique<web::PageServer>(*unit, station, queue);
        return StartWebControl(*pageServer, options, *unit, error);
    }
    // Valid only after StartPage has run, even if that start returned false.
    const web::PageServer& Page() const { return *pageServer; }
    QString StoredToken() const {
        const QString text = QString::fromUtf8(ReadFile(QStringLiteral("setvelmo.cfg")));
        const qsizetype at = text.indexOf(QStringLiteral("WebToken="));
        // 9 is the length of "WebToken=". From "WebToken=abc\nWebPort=1" the cut leaves
        // "abc\nWebPort=1", and the first section is "abc". A missing key and an empty value both
        // give an empty string.
        return at < 0 ? QString() : text.mid(at + 9).section(QLatin1Char('\n'), 0, 0).trimmed();
    }

    void TearDown() override {
        // The page was built on the unit, so it goes before the base fixture cleans up.
        pageServer.reset();
        NetworkSettings::TearDown();
    }

    FakeStation station;
    net::CommandQueue queue;
    // Declared after station and queue, which it is built on, so that it is also destroyed before
    // them.
    std::unique_ptr<web::PageServer> pageServer;
};

TEST_F(PageSettings, OffUnlessAPortIsSetAndOnLoopbackWithoutAToken) {
    CreateUnit();
    EXPECT_EQ(unit->Web().port, 0);
    EXPECT_FALSE(StartPage());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(WebseiteText(Page().Urls(), false), QStringLiteral("Webseite aus"));

    const quint16 port = FreeLoopbackPort();
    WriteNetwork(QStringLiteral("WebPort=%1\n").arg(port));
    unit->LadeEinstellungen();
    ASSERT_TRUE(StartPage()) << error.toStdString();
    EXPECT_EQ(Page().Url(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_FALSE(Page().TokenRequired());
    // Loopback needs no token, so none may be written to the file either.
    EXPECT_TRUE(StoredToken().isEmpty());
    EXPECT_EQ(WebseiteText(Page().Urls(), false),
              QStringLiteral("Webseite auf http://127.0.0.1:%1/").arg(port));
}

TEST_F(PageSettings, OffLoopbackATokenIsMadeOnceAndKeptForTheOwnerOnly) {
    WriteNetwork(QStringLiteral("WebPort=%1\nWebAdresse=0.0.0.0\n").arg(FreeListenPort()));
    CreateUnit();
    ASSERT_TRUE(StartPage()) << error.toStdString();
    EXPECT_TRUE(Page().TokenRequired());
    const QString token = StoredToken();
    // 52 of 32 characters without look-alikes: no less than the 256 bits of before.
    EXPECT_EQ(token.size(), 52);
    EXPECT_TRUE(web::TokenWellFormed(token));
    // The digits 2 to 9 and the letters without l and o make 8 + 24 = 32 characters, or 5 bits
    // each: 52 * 5 = 260 bits.
    for (const QChar c : token)
        EXPECT_TRUE(QStringLiteral("23456789abcdefghijkmnpqrstuvwxyz").contains(c)) << token.toStdString();
    // An exact comparison, so a single right for the group or for others fails it. Qt reports the
    // owner's rights a second time as those of the current user.
    EXPECT_EQ(QFile::permissions(programDir.filePath(QStringLiteral("setvelmo.cfg"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    // What was there before stays; the same token is used at the next start.
    EXPECT_TRUE(ReadFile(QStringLiteral("setvelmo.cfg")).contains("ScanPause=30"));
    EXPECT_EQ(unit->WebToken(), token);
    EXPECT_EQ(StoredToken(), token);
}

TEST_F(PageSettings, AHandWrittenTokenMustBeFitForACookie) {
    // A semicolon ends a cookie's value, so this token could not come back whole from a browser.
    WriteNetwork(QStringLiteral("WebPort=%1\nWebAdresse=0.0.0.0\nWebToken=geheim; x=1\n")
                     .arg(FreeListenPort()));
    CreateUnit();
    EXPECT_FALSE(StartPage());
    EXPECT_TRUE(error.contains(QStringLiteral("WebToken"))) << error.toStdString();
    EXPECT_TRUE(Page().Url().isEmpty());
}

TEST_F(PageSettings, ServesHttpsWithTheNamedCertificateAndKey) {
    // Needs the openssl program on the path. The key is written without a passphrase, and the
    // certificate is self-signed.
    const QString key = programDir.filePath(QStringLiteral("web.key"));
    const QString certificate = programDir.filePath(QStringLiteral("web.crt"));
    // An EC key, so that reading it must go past the RSA attempt.
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"),
                                {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
                                 "-days", "1", "-keyout", key, "-out", certificate}),
              0);
    const quint16 port = FreeLoopbackPort();
    WriteNetwork(QStringLiteral("WebPort=%1\nWebZertifikat=%2\n").arg(port).arg(certificate));
    CreateUnit();
    // A certificate without a key must stop the start, and the message names the setting that is
    // absent.
    EXPECT_FALSE(StartPage());
    EXPECT_TRUE(error.contains(QStringLiteral("WebSchluessel"))) << error.toStdString();

    // The two paths go in through one arg call, which replaces both places in a single pass, so a
    // percent sign and digit in the first path is not taken for a place.
    WriteNetwork(QStringLiteral("WebPort=%1\nWebZertifikat=%2\nWebSchluessel=%3\n")
                     .arg(port)
                     .arg(certificate, programDir.filePath(QStringLiteral("fehlt.key"))));
    unit->LadeEinstellungen();
    EXPECT_FALSE(StartPage());
    EXPECT_TRUE(error.contains(QStringLiteral("fehlt.key"))) << error.toStdString();

    WriteNetwork(QStringLiteral("WebPort=%1\nWebZertifikat=%2\nWebSchluessel=%3\n")
                     .arg(port)
                     .arg(certificate, key));
    unit->LadeEinstellungen();
    ASSERT_TRUE(StartPage()) << error.toStdString();
    EXPECT_EQ(Page().Url(), QStringLiteral("https://127.0.0.1:%1/").arg(port));

    QSslSocket client;
    // No authority vouches for the self-signed certificate, so checking the peer would end the
    // handshake.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // qWaitFor keeps the event loop turning while it waits, so the server made in this thread can
    // do its side of the handshake.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isEncrypted(); }, 5000))
        << client.errorString().toStdString();
    client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray answer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The page may arrive in several pieces, so they are gathered until the closing tag
            // appears; the request does not ask for the connection to be closed, so its end is no
            // reliable sign.
            answer += client.readAll();
            return answer.contains("</html>");
        },
        5000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(100).toStdString();
}

} // namespace
