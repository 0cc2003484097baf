#include "net/RigctlServer.h"
#include "support/ProgramRun.h"
#include "support/WindowFixture.h"
#include "ui/CommandLine.h"
#include "ui/NetworkControl.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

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

class NetworkSettings : public WindowFixture {
protected:
    void WriteNetwork(const QString& lines) {
        WriteFile(QStringLiteral("setvelmo.cfg"),
                  QStringLiteral("[Allgemein]\nScanPause=30\nAutoConnect=0\n[Netzwerk]\n%1")
                      .arg(lines)
                      .toUtf8());
    }
    bool Start(const CommandLine& options = {}) {
        return StartNetworkControl(server, options, *window, error);
    }
    net::RigctlServer server{[](QByteArrayView) { return net::RigctlReply{"RPRT 0\n"}; }};
    QString error;
};

TEST_F(NetworkSettings, IsOffUnlessThePortIsSet) {
    CreateWindow();
    EXPECT_EQ(window->NetzwerkPort(), 0);
    EXPECT_EQ(window->NetzwerkAdresse(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(Start());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(server.IsListening());
}

TEST_F(NetworkSettings, ListensWhereTheSettingsSay) {
    const quint16 port = FreeLoopbackPort();
    WriteNetwork(QStringLiteral("Port=%1\nAdresse=127.0.0.1\n").arg(port));
    CreateWindow();
    ASSERT_TRUE(Start()) << error.toStdString();
    EXPECT_EQ(server.Endpoint(), QStringLiteral("127.0.0.1:%1").arg(port));
}

TEST_F(NetworkSettings, TheCommandLineWins) {
    WriteNetwork(QStringLiteral("Port=1\nAdresse=127.0.0.1\n"));
    CreateWindow();
    CommandLine options;
    options.listenGiven = true;
    options.listenAddress = QHostAddress::LocalHost;
    options.listenPort = FreeLoopbackPort();
    ASSERT_TRUE(Start(options)) << error.toStdString();
    EXPECT_EQ(server.ServerPort(), options.listenPort);
}

TEST_F(NetworkSettings, ABadSettingOrATakenPortIsReportedByName) {
    WriteNetwork(QStringLiteral("Port=70000\n"));
    CreateWindow();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(error.contains(QStringLiteral("Port=70000"))) << error.toStdString();

    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    WriteNetwork(QStringLiteral("Port=%1\nAdresse=127.0.0.1\n").arg(taken.serverPort()));
    window->ReloadSettings();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())))
        << error.toStdString();
    EXPECT_FALSE(server.IsListening());
}

TEST_F(NetworkSettings, TheSettingsDialogLeavesTheSectionAsItStands) {
    WritePortSettings();
    WriteNetwork(QStringLiteral("Port=4532\nAdresse=0.0.0.0\n"));
    CreateWindow();
    QTimer::singleShot(0, qApp, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OKBtn")),
                              Qt::LeftButton);
    });
    Action("Einstellung1")->trigger();
    EXPECT_TRUE(ReadFile(QStringLiteral("setvelmo.cfg"))
                    .contains("[Netzwerk]\nPort=4532\nAdresse=0.0.0.0\n"))
        << ReadFile(QStringLiteral("setvelmo.cfg")).toStdString();
    EXPECT_EQ(window->NetzwerkPort(), 4532);
}

} // namespace
