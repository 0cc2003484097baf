#include "platform/StatusBar.h"
#include "settings/SettingsFolder.h"
#include "support/WindowFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Points the user's configuration folder at a temporary one for the test's life.
class UserConfig : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        mBefore = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", configDir.path().toUtf8());
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", mBefore);
        WindowFixture::TearDown();
    }
    QString UserFolder() const { return configDir.path() + QStringLiteral("/velmo-terminal/"); }

    QTemporaryDir configDir;

private:
    QByteArray mBefore;
};

TEST_F(UserConfig, SettingsStayBesideAProgramInAWritableFolder) {
    const QString folder = programDir.path() + QLatin1Char('/');
    EXPECT_EQ(SettingsFolder(folder), folder);
}

TEST_F(UserConfig, AnInstalledProgramKeepsItsSettingsWithTheUser) {
    EXPECT_EQ(SettingsFolder(QStringLiteral("/usr/bin/")), UserFolder());
    EXPECT_EQ(SettingsFolder(QStringLiteral("/nonexistent/velmo/")), UserFolder());
    EXPECT_FALSE(QDir(UserFolder()).exists());
    EnsureSettingsFolder(QStringLiteral("/usr/bin/"));
    EXPECT_TRUE(QDir(UserFolder()).exists());
}

TEST_F(UserConfig, TheWindowReadsTheUsersSettingsWhenInstalled) {
    SetProgramFolderForTests(QStringLiteral("/usr/bin"));
    ASSERT_TRUE(QDir().mkpath(UserFolder()));
    QFile file(UserFolder() + QStringLiteral("comsetup.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[ComPort]\nPort=/dev/ttyUSB3\n");
    file.close();
    CreateWindow();
    EXPECT_EQ(window->ProgPfad(), QStringLiteral("/usr/bin/"));
    EXPECT_EQ(Find<StatusBar>("StatusBar1")->PanelText(0),
              QStringLiteral("/dev/ttyUSB3:9600,8,None,1"));
}

} // namespace
