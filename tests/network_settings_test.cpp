#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "net/RigctlServer.h"
#include "support/ProgramRun.h"
#include "support/UnitFixture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, ParsesTheProgramsOptionsAndLeavesTheRestToQt) {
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

} // namespace

// The network section of "setvelmo.cfg" and the command line, as both programs start it.
namespace {

class NetworkSettings : public UnitFixture {
protected:
    void WriteNetwork(const QString& lines) {
        WriteFile(QStringLiteral("setvelmo.cfg"),
                  QStringLiteral("[Allgemein]\nScanPause=30\nAutoConnect=0\n[Netzwerk]\n%1")
                      .arg(lines)
                      .toUtf8());
    }
    bool Start(const CommandLine& options = {}) {
        return StartNetworkControl(server, options, *unit, error);
    }
    net::RigctlServer server{[](QByteArrayView) { return net::RigctlReply{"RPRT 0\n"}; }};
    QString error;
};

TEST_F(NetworkSettings, IsOffUnlessThePortIsSet) {
    CreateUnit();
    EXPECT_EQ(unit->NetzwerkPort(), 0);
    EXPECT_EQ(unit->NetzwerkAdresse(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(Start());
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
    WriteNetwork(QStringLiteral("Port=70000\n"));
    CreateUnit();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(error.contains(QStringLiteral("Port=70000"))) << error.toStdString();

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
