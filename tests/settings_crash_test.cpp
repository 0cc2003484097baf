#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A program killed while it writes a settings file leaves the old or the new file, whole.
TEST(SettingsCrash, AKilledWriterLeavesAWholeFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setvelmo.cfg"));
    const QByteArray versions[2] = {"[Allgemein]\nWert=" + QByteArray(4000, 'a') + "\n",
                                    "[Allgemein]\nWert=" + QByteArray(6000, 'b') + "\n"};
    for (int round = 0; round < 15; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(VELMO_INI_WRITER), {path});
        ASSERT_TRUE(writer.waitForStarted());
        QThread::msleep(5 + QRandomGenerator::global()->bounded(40));
        writer.kill();
        writer.waitForFinished();
        QFile file(path);
        if (!file.exists())
            continue; // killed before its first write was in place
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        EXPECT_TRUE(content == versions[0] || content == versions[1])
            << "round " << round << ": " << content.size() << " bytes";
    }
}

} // namespace
