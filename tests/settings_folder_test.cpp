#include "platform/Folders.h"
#include "settings/SettingsFolder.h"
#include "support/WindowFixture.h"
#include "widgets/SpinEdit.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
        // A read-only program folder is made writable again so that it can be removed.
        QFile::setPermissions(programDir.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_CONFIG_HOME", mBefore);
        WindowFixture::TearDown();
    }
    QString UserFolder() const { return configDir.path() + QStringLiteral("/velmo-terminal/"); }
    QString ProgramFolder() const { return programDir.path() + QLatin1Char('/'); }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir configDir;

private:
    QByteArray mBefore;
};

TEST_F(UserConfig, SettingsStayBesideAProgramInAWritableFolder) {
    EXPECT_EQ(SettingsFolder(ProgramFolder()), ProgramFolder());
    EXPECT_EQ(SettingsFileToWrite(ProgramFolder(), QStringLiteral("setvelmo.cfg")),
              ProgramFolder() + QStringLiteral("setvelmo.cfg"));
    EXPECT_FALSE(QDir(UserFolder()).exists());
}

// A program in a folder that anyone may write (1777, as /tmp) could be handed another's
// settings: they are not read, the window says which and why, and its own go to the user's
// folder.
TEST_F(UserConfig, SettingsBesideAProgramInAnOpenFolderAreRefused) {
    WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nAutoConnect=1\n[Netzwerk]\nWebPort=80\n");
    WritePortSettings();
    ASSERT_EQ(::chmod(QFile::encodeName(programDir.path()).constData(), 01777), 0);
    CreateWindow();
    ASSERT_EQ(Messages().size(), 2) << Messages().join(u'|').toStdString();
    for (const QString& name : {QStringLiteral("comsetup.ini"), QStringLiteral("setvelmo.cfg")})
        EXPECT_TRUE(Messages().join(u'|').contains(
            ProgramFolder() + name + QStringLiteral(" wird nicht gelesen: der Ordner ")))
            << Messages().join(u'|').toStdString();
    EXPECT_FALSE(window->Unit().AutoConnectSetting());
    EXPECT_EQ(window->Unit().Web().port, 0);
    EXPECT_EQ(SettingsFolder(ProgramFolder()), UserFolder());
}

TEST_F(UserConfig, AnInstalledProgramKeepsItsSettingsWithTheUser) {
    EXPECT_EQ(SettingsFolder(QStringLiteral("/usr/bin/")), UserFolder());
    EXPECT_EQ(SettingsFolder(QStringLiteral("/nonexistent/velmo/")), UserFolder());
    EXPECT_FALSE(QDir(UserFolder()).exists());
    EXPECT_EQ(SettingsFileToWrite(QStringLiteral("/usr/bin/"), QStringLiteral("comsetup.ini")),
              UserFolder() + QStringLiteral("comsetup.ini"));
    EXPECT_TRUE(QDir(UserFolder()).exists());
}

// Only the package manager's folders; a program unpacked under /opt is its user's own.
TEST(SettingsFolderRule, OnlyTheFoldersOfInstalledPackagesAreSystemFolders) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/", "/sbin/", "/lib/velmo/"})
        EXPECT_TRUE(IsSystemFolder(QLatin1String(folder))) << folder;
    for (const char* folder : {"/opt/velmo/", "/home/ham/velmo/", "/usrx/", "/tmp/lib/"})
        EXPECT_FALSE(IsSystemFolder(QLatin1String(folder))) << folder;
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

// A program folder that cannot be written holds the user's settings from before: they are
// read from there, carried over whole to the user's folder by the first change, and the
// program folder is never written.
TEST_F(UserConfig, AReadOnlyProgramFolderHandsItsSettingsOverToTheUsersFolder) {
    WritePortSettings(QStringLiteral("BaudRate=19200\n; von Hand\n"));
    WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nScanPause=45\nAutoConnect=1\n"
                                              "[Netzwerk]\nPort=4532\nAdresse=127.0.0.1\n");
    const QByteArray portBefore = ReadFile(QStringLiteral("comsetup.ini"));
    const QByteArray generalBefore = ReadFile(QStringLiteral("setvelmo.cfg"));
    // No one may write there: the mode says so, also to root, whom the system would let.
    for (const char* name : {"comsetup.ini", "setvelmo.cfg"})
        ASSERT_TRUE(QFile::setPermissions(programDir.filePath(QLatin1String(name)),
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(programDir.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                             QFile::ReadGroup | QFile::ExeGroup));
    ASSERT_EQ(SettingsFolder(ProgramFolder()), UserFolder());

    // A dialog that opens is a failure here; it is closed so that the test goes on.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, qApp, [] {
        if (QWidget* open = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a dialog opened: " << open->objectName().toStdString();
            open->close();
        }
    });
    guard.start(2000);

    CreateWindow();
    const QString portText =
        QString::fromStdString(sim.DevicePath()) + QStringLiteral(":19200,8,None,1");
    EXPECT_EQ(Find<StatusBar>("StatusBar1")->PanelText(0), portText);
    EXPECT_EQ(window->ScanPause(), 45);
    EXPECT_TRUE(window->AutoConnect());
    // The port file is found, so connecting needs no settings dialog first.
    sim.SetBaud(0);
    Action("Connect")->trigger();
    EXPECT_TRUE(window->Port().Connected()) << errors.join(QLatin1Char('|')).toStdString();
    guard.stop();

    // The settings command: the dialog shows the user's values; the scan pause is changed.
    bool dialogSeen = false;
    QTimer::singleShot(0, qApp, [&dialogSeen] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSeen = true;
        auto* scanPause = dialog->findChild<SpinEdit*>(QStringLiteral("Scanpause"));
        EXPECT_EQ(scanPause->AsInteger(), 45);
        EXPECT_TRUE(dialog->findChild<QCheckBox*>(QStringLiteral("cbAutoConnect"))->isChecked());
        scanPause->SetAsInteger(50);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OKBtn")), Qt::LeftButton);
    });
    Action("Einstellung1")->trigger();
    ASSERT_TRUE(dialogSeen);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(Read(UserFolder() + QStringLiteral("setvelmo.cfg")).toStdString(),
              "[Allgemein]\nScanPause=50\nAutoConnect=1\n[Netzwerk]\nPort=4532\n"
              "Adresse=127.0.0.1\n");
    EXPECT_EQ(Read(UserFolder() + QStringLiteral("comsetup.ini")).toStdString(),
              "[ComPort]\nPort=" + sim.DevicePath() +
                  "\nBaudRate=19200\nStopBits=1\nDataBits=8\nParity=None\n"
                  "FlowControl=None\n; von Hand\n");
    EXPECT_EQ(window->ScanPause(), 50);
    EXPECT_EQ(Find<StatusBar>("StatusBar1")->PanelText(0), portText);

    EXPECT_EQ(ReadFile(QStringLiteral("comsetup.ini")), portBefore);
    EXPECT_EQ(ReadFile(QStringLiteral("setvelmo.cfg")), generalBefore);
    EXPECT_EQ(
        QDir(programDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("comsetup.ini"), QStringLiteral("setvelmo.cfg")}));

    // From now on the user's files are the ones read.
    window.reset();
    CreateWindow();
    EXPECT_EQ(window->ScanPause(), 50);
}

} // namespace
