// The settings file's writes and the Unix file modes: a file size limit and a folder whose
// mode keeps us from writing make them fail; a file's mode survives them. Windows has a
// read-only attribute only.
#include "platform/IniFile.h"
#include "support/IniFileFixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

TEST_F(IniFileTest, AWriteCutShortLeavesTheOldFileWhole) {
    const QByteArray original = "[Allgemein]\nScanPause=30\n";
    writeBytes(path(), original);

    // A file size limit makes the write fail halfway, even for root; the signal it raises
    // would end the process, so it is ignored while the limit holds.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    std::string message;
    try {
        IniFile(path()).WriteString("Allgemein", "Lang", QString(1000, u'x'));
    } catch (const EIniFile& e) {
        thrown = true;
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(thrown);
    EXPECT_EQ(message, cannotWriteText(path()));
    EXPECT_EQ(readBytes(path()), original);
    EXPECT_EQ(folderEntries(), QStringList{"setvelmo.cfg"});
}

TEST_F(IniFileTest, AWriteProtectedFolderLeavesTheOldFileWhole) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into write-protected folders";
    const QByteArray original = "[Allgemein]\nScanPause=30\n";
    writeBytes(path(), original);
    QFile::setPermissions(mDir.path(), QFile::ReadOwner | QFile::ExeOwner);
    try {
        IniFile(path()).WriteInteger("Allgemein", "ScanPause", 45);
        ADD_FAILURE() << "no error";
    } catch (const EIniFile& e) {
        EXPECT_EQ(std::string(e.what()), cannotWriteText(path()));
    }
    QFile::setPermissions(mDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(readBytes(path()), original);
}

TEST_F(IniFileTest, WritesReplaceTheFileWholeAndKeepItsPermissions) {
    writeBytes(path(), "[Allgemein]\nScanPause=30\n");
    const auto permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(path(), permissions));
    IniFile ini(path());
    for (int i = 0; i < 5; ++i)
        ini.WriteInteger("Allgemein", "ScanPause", i);
    ini.WriteBool("Neu", "AutoConnect", true);

    EXPECT_EQ(folderEntries(), QStringList{"setvelmo.cfg"});
    EXPECT_EQ(QFile::permissions(path()), permissions);
    EXPECT_EQ(readBytes(path()), "[Allgemein]\nScanPause=4\n[Neu]\nAutoConnect=1\n");
}

} // namespace
