/*
 * Gives a test a temporary folder for a settings file, raw access to the file's bytes, and a
 * listing of whatever else lies beside it.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// A settings file in a folder of its own, and its bytes.
inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline std::string cannotWriteText(const QString& path) {
    // The absolute path is worked out from the name alone, so the file need not exist.
    return QStringLiteral("In %1 kann nicht geschrieben werden")
        .arg(QFileInfo(path).absoluteFilePath())
        .toStdString();
}

class IniFileTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("setvelmo.cfg")) const {
        return mDir.filePath(name);
    }
    QStringList folderEntries() const {
        // Hidden entries are listed too; "." and ".." are not, so an untouched folder gives an
        // empty list.
        return QDir(mDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir mDir;
};
