#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"
#include "platform/UnixSignals.h"
#include "ui/THauptForm.h"

#include <QApplication>
#include <QStyleFactory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Exit code when --headless finds no station to hand over to (a wrong command line gives 2).
constexpr int kExitNoStation = 1;

// --headless: the station beside this program takes over the process, with the same options
// and settings files, so that no window library is even loaded.
int HandOverToStation(int argc, char** argv) {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? static_cast<size_t>(length) : 0);
    const std::string station = self.substr(0, self.rfind('/') + 1) + "velmo-station";
    std::vector<char*> arguments{const_cast<char*>(station.c_str())};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") != 0)
            arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    ::execv(station.c_str(), arguments.data());
    std::fprintf(stderr, "velmo-terminal: --headless runs %s, which cannot be started: %s\n",
                 station.c_str(), std::strerror(errno));
    return kExitNoStation;
}

int RunWindow(QApplication& app, const CommandLine& options) {
    THauptForm HauptForm;
    HauptForm.show();
    RadioUnit& unit = HauptForm.Unit();
    NetworkFaces faces(unit, unit, FindPageMaker);
    QString error;
    if (!StartNetworkControl(faces.rigctl, options, unit, error) && !error.isEmpty())
        ShowErrorBox(error, &HauptForm);
    if (!StartWebControl(faces, options, error) && !error.isEmpty())
        ShowErrorBox(error, &HauptForm);
    HauptForm.ZeigeNetzwerk(faces.rigctl.Endpoint());
    HauptForm.ZeigeWebseite(faces.PageUrl(),
                            faces.PageTokenRequired() ? unit.WebToken() : QString());

    // Ended by the system (logout, kill): the port is closed as on closing the window.
    UnixSignals unixSignals({SIGTERM, SIGINT});
    QObject::connect(&unixSignals, &UnixSignals::Received, &HauptForm, [&HauptForm] {
        HauptForm.close();
        QApplication::quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    CommandLine options;
    int exitCode = 0;
    // Answered before Qt starts, so they need no display server.
    if (!ReadCommandLine(argc, argv, "velmo-terminal", UsageText(), options, exitCode))
        return exitCode;
    if (options.headless)
        return HandOverToStation(argc, argv);

    QtArguments qtArguments(options);
    QApplication app(qtArguments.Count(), qtArguments.Values());
    InstallQtTranslation(app);
    app.setApplicationName(QStringLiteral("velmo-terminal"));
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    // The classic look, with the colours the window sets itself.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    return RunWindow(app, options);
}
