#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary program folder (settings) and a separate temporary working folder (display
// face), set as the program's own.
class FolderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void WriteFile(const QString& name, const QByteArray& content);
    QByteArray ReadFile(const QString& name) const;

    QTemporaryDir programDir;
    QTemporaryDir workingDir;
};
