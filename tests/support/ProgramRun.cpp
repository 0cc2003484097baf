/*
 * Runs a copied program as a child process and talks to it from outside. A test writes the
 * settings, calls Start, waits with WaitUntilServing and ends with Terminate; the destructor kills
 * whatever still runs. The free functions pick ports and exchange text with a server, either
 * through rigctl or over a plain socket.
 */
#include "support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

ProgramRun::ProgramRun(const QString& program) {
    AddProgram(program);
    mProcess.setWorkingDirectory(mDir.path());
    mProcess.setProgram(mDir.filePath(QFileInfo(program).fileName()));
}

void ProgramRun::AddProgram(const QString& program) {
    const QString copy = mDir.filePath(QFileInfo(program).fileName());
    EXPECT_TRUE(QFile::copy(program, copy)) << program.toStdString();
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    // The station's page comes from a module beside it.
    const QString module = QFileInfo(program).dir().filePath(QStringLiteral("velmo-page.so"));
    // QFile::copy never overwrites. When a second program from the same folder is added, the
    // module is already there, and that refusal is ignored on purpose of the unchecked result.
    if (QFileInfo::exists(module))
        QFile::copy(module, mDir.filePath(QStringLiteral("velmo-page.so")));
}

ProgramRun::~ProgramRun() {
    // The process has to be gone before mDir is destroyed, as that removes the folder it runs in.
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
}

void ProgramRun::WriteFile(const QString& name, const QByteArray& content) {
    QFile file(mDir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void ProgramRun::WriteSettings(const QString& port, bool autoConnect, const QString& extra) {
    WriteFile(QStringLiteral("comsetup.ini"),
              QStringLiteral("[ComPort]\nPort=%1\nBaudRate=9600\nStopBits=1\nDataBits=8\n"
                             "Parity=None\nFlowControl=None\n")
                  .arg(port)
                  .toUtf8());
    // extra is filled in last, so percent signs in it survive. It follows AutoConnect, so a bare
    // key=value line belongs to [Allgemein] unless extra opens a section of its own.
    WriteFile(QStringLiteral("setvelmo.cfg"),
              QStringLiteral("[Allgemein]\nScanPause=30\nAutoConnect=%1\n%2")
                  .arg(autoConnect ? 1 : 0)
                  .arg(extra)
                  .toUtf8());
}

QProcessEnvironment ProgramRun::Offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void ProgramRun::Start(const QStringList& arguments, QProcessEnvironment env) {
    // Arguments and environment only count for a start that comes after them.
    mProcess.setArguments(arguments);
    mProcess.setProcessEnvironment(env);
    mProcess.start();
    ASSERT_TRUE(mProcess.waitForStarted(5000));
}

QString ProgramRun::StandardError() {
    // Reading drains the process's buffer, so the bytes are collected and each call returns the
    // full text so far. Decoding the whole also keeps a character intact that arrived in two
    // pieces.
    mStandardError += mProcess.readAllStandardError();
    return QString::fromUtf8(mStandardError);
}

bool ProgramRun::WaitUntilServing(quint16 port, int timeoutMs) {
    return QTest::qWaitFor(
               [&] {
                   // A program that has ended will not serve any more: true stops the wait early,
                   // and the state check after it turns the result into false.
                   if (mProcess.state() == QProcess::NotRunning)
                       return true;
                   return !AskRaw(port, "f", 1, 1000).isEmpty();
               },
               timeoutMs) &&
           mProcess.state() == QProcess::Running;
}

int ProgramRun::Terminate(int timeoutMs) {
    if (mProcess.state() == QProcess::NotRunning)
        return mProcess.exitCode();
    ::kill(static_cast<pid_t>(mProcess.processId()), SIGTERM);
    if (!mProcess.waitForFinished(timeoutMs)) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
        return -1;
    }
    // A process ended by a signal has no exit code of its own, so a program that does not handle
    // SIGTERM gives -1 as well.
    return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
}

quint16 FreeListenPort() {
    // Linux hands out local ports from 32768 up unless told otherwise.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // bounded(12000) gives 0 to 11999, so the port lies between 20000 and 31999.
        const auto port = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, port))
            return port;
    }
    ADD_FAILURE() << "no free port below 32000";
    return 0;
}

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The probe gives the port up on return, so the caller should bind it soon.
    return probe.serverPort();
}

RigctlResult RunRigctl(quint16 port, const QStringList& commands, int timeoutMs) {
    QProcess rigctl;
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-r"),
                          QStringLiteral("127.0.0.1:%1").arg(port)};
    rigctl.start(QStringLiteral("rigctl"), arguments + commands);
    RigctlResult result;
    if (!rigctl.waitForStarted(5000)) {
        ADD_FAILURE() << "rigctl cannot be started (package libhamlib-utils)";
        return result;
    }
    const bool ended =
        QTest::qWaitFor([&] { return rigctl.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
        rigctl.kill();
        rigctl.waitForFinished(5000);
        ADD_FAILURE() << "rigctl did not end";
    }
    // After a kill, the output that came before it is still returned.
    result.exitCode = rigctl.exitCode();
    result.out = QString::fromUtf8(rigctl.readAllStandardOutput());
    result.err = QString::fromUtf8(rigctl.readAllStandardError());
    return result;
}

QByteArray AskRaw(quint16 port, const QByteArray& line, int lines, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Only a made connection ends this wait early; a refused one uses up timeoutMs and gives an
    // empty answer, which WaitUntilServing takes as "not yet".
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                         timeoutMs))
        return {};
    socket.write(line + '\n');
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            // Counts line ends, so the answer can hold more lines than asked for, or fewer after a
            // close or timeout.
            return answer.count('\n') >= lines ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return answer;
}
