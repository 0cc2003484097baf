#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "platform/Console.h"
#include "platform/HandOver.h"
#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"
#include "platform/StopRequests.h"
#include "ui/THauptForm.h"

#include <QApplication>
#include <QStyleFactory>

namespace {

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
    HauptForm.ZeigeWebseite(faces.PageUrls(),
                            faces.PageTokenRequired() ? unit.WebToken() : QString());

    // Ended by the system (logout, kill): the port is closed as on closing the window.
    StopRequests stopRequests(false);
    QObject::connect(&stopRequests, &StopRequests::Stop, &HauptForm, [&HauptForm] {
        HauptForm.close();
        QApplication::quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    PrepareConsole();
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
