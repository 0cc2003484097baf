#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "platform/LogLine.h"
#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"
#include "platform/UnixSignals.h"
#include "ui/CommandLine.h"
#include "ui/HeadlessStation.h"
#include "ui/NetworkControl.h"
#include "ui/THauptForm.h"

#include <QApplication>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

// Exit codes: 2 for a wrong command line or a headless start without the network control,
// 1 when the network control cannot listen there.
constexpr int kExitUsage = 2;
constexpr int kExitNoServer = 1;

const char* const kHeadlessNeedsServer =
    "--headless needs the network control: give --listen [ADDRESS:]PORT, or Port in "
    "section [Netzwerk] of setvelmo.cfg";

int RunWindow(QApplication& app, const CommandLine& options) {
    THauptForm HauptForm;
    HauptForm.show();
    net::RigctlProtocol rigctl(HauptForm);
    net::RigctlServer server([&rigctl](QByteArrayView line) { return rigctl.Answer(line); });
    QString error;
    if (!StartNetworkControl(server, options, HauptForm, error) && !error.isEmpty())
        ShowErrorBox(error, &HauptForm);
    HauptForm.ZeigeNetzwerk(server.Endpoint());

    // Ended by the system (logout, kill): the port is closed as on closing the window.
    UnixSignals unixSignals({SIGTERM, SIGINT});
    QObject::connect(&unixSignals, &UnixSignals::Received, &HauptForm, [&HauptForm] {
        HauptForm.close();
        QApplication::quit();
    });
    return app.exec();
}

int RunHeadless(QApplication& app, const CommandLine& options) {
    SetBoxRecorder([](BoxKind, const QString& text) { LogLine(text); });
    THauptForm HauptForm(THauptForm::RunMode::Headless);
    HeadlessStation station(HauptForm);
    net::RigctlProtocol rigctl(station);
    net::RigctlServer server([&rigctl](QByteArrayView line) { return rigctl.Answer(line); });
    QString error;
    if (!StartNetworkControl(server, options, HauptForm, error)) {
        if (error.isEmpty())
            std::fprintf(stderr, "velmo-terminal: %s\n", kHeadlessNeedsServer);
        else
            LogLine(ErrorBoxText(error));
        return error.isEmpty() ? kExitUsage : kExitNoServer;
    }
    LogLine(THauptForm::NetzwerkText(server.Endpoint()));

    UnixSignals unixSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&unixSignals, &UnixSignals::Received, &station,
                     [&HauptForm, &station](int number) {
                         if (number == SIGHUP) {
                             station.Reload();
                             return;
                         }
                         HauptForm.FormClose();
                         QApplication::quit();
                     });
    station.Start();
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine options;
    QString error;
    // Answered before Qt starts, so they need no display server.
    if (!ParseCommandLine(arguments, options, error)) {
        std::fprintf(stderr, "velmo-terminal: %s\nTry 'velmo-terminal --help'.\n",
                     qPrintable(error));
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("velmo-terminal %s\n", VELMO_VERSION_TEXT);
        return 0;
    }
    // No display server, and none wanted: Qt draws into memory.
    if (options.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::vector<QByteArray> qtArgumentText;
    for (const QString& argument : options.qtArguments)
        qtArgumentText.push_back(argument.toLocal8Bit());
    std::vector<char*> qtArgv;
    for (QByteArray& argument : qtArgumentText)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgumentText.size());

    QApplication app(qtArgc, qtArgv.data());
    InstallQtTranslation(app);
    app.setApplicationName(QStringLiteral("velmo-terminal"));
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    if (options.headless)
        return RunHeadless(app, options);
    // The classic look, with the colours the window sets itself.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    return RunWindow(app, options);
}
