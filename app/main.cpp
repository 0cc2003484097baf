#include "net/RigctlProtocol.h"
#include "net/RigctlServer.h"
#include "platform/MessageBox.h"
#include "ui/CommandLine.h"
#include "ui/NetworkControl.h"
#include "ui/THauptForm.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <vector>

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
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("velmo-terminal %s\n", VELMO_VERSION_TEXT);
        return 0;
    }

    std::vector<QByteArray> qtArgumentText;
    for (const QString& argument : options.qtArguments)
        qtArgumentText.push_back(argument.toLocal8Bit());
    std::vector<char*> qtArgv;
    for (QByteArray& argument : qtArgumentText)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgumentText.size());

    QApplication app(qtArgc, qtArgv.data());
    app.setApplicationName(QStringLiteral("velmo-terminal"));
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    // The classic look, with the colours the window sets itself.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    THauptForm HauptForm;
    HauptForm.show();

    net::RigctlServer server(
        [&HauptForm](QByteArrayView line) { return net::AnswerRigctl(line, HauptForm); });
    if (!StartNetworkControl(server, options, HauptForm, error) && !error.isEmpty())
        ShowErrorBox(error, &HauptForm);
    HauptForm.ZeigeNetzwerk(server.Endpoint());
    return app.exec();
}
