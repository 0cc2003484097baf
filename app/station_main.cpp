// velmo-station: the unit and the network control, for a computer beside the radio without a
// screen. Qt Core, Network and SerialPort only.

#include "app/AudioControl.h"
#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "app/QrCode.h"
#include "app/RemoteStation.h"
#include "audio/ReceiveAudio.h"
#include "core/RadioUnit.h"
#include "platform/Console.h"
#include "platform/ErrorText.h"
#include "platform/LogLine.h"
#include "platform/StopRequests.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Exit codes: 2 for a wrong command line or no network control to serve (a setting the user
// must mend: a service manager should not retry), 1 when it cannot listen or read its
// settings.
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

const char* const kNeedsServer =
    "die Station braucht die Netzwerksteuerung oder die Webseite: --listen [ADRESSE:]PORT\n"
    "oder --web [ADRESSE:]PORT angeben, oder Port oder WebPort in Abschnitt [Netzwerk] von\n"
    "setvelmo.cfg eintragen";

const QString kZugangsschluessel = QStringLiteral("Zugangsschlüssel der Webseite: %1");
const QString kZugangsschluesselDatei =
    QStringLiteral("Zugangsschlüssel der Webseite: WebToken in Abschnitt [Netzwerk] von %1");

const QString kQrCodeHinweis =
    QStringLiteral("Mit dem Telefon scannen, um die Webseite angemeldet zu öffnen:\n");

// The token opens the radio to whoever holds it: it is shown to a person at a terminal, and
// a log (the journal) only says where it is kept. The QR code holds it too, so it goes only
// to a terminal, never into a file or the journal.
void TellToken(RadioUnit& unit, const QStringList& urls) {
    if (StandardErrorIsTerminal())
        LogLine(kZugangsschluessel.arg(unit.WebToken()));
    else
        LogLine(kZugangsschluesselDatei.arg(unit.GeneralSettingsFile()));
    const QString login = LoginUrl(urls, unit.WebToken());
    if (!StandardOutputIsTerminal() || login.isEmpty())
        return;
    const QrCode code = QrCode::Encode(login.toUtf8());
    if (code.IsEmpty())
        return;
    const QByteArray text = (kQrCodeHinweis + code.TerminalText()).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

int Serve(const CommandLine& options) {
    RadioUnit unit;
    RemoteStation station(unit);
    try {
        unit.Create();
    } catch (const std::exception& e) {
        LogLine(ErrorBoxText(QString::fromUtf8(e.what())));
        return kExitFailed;
    }
    NetworkFaces faces(unit, station, FindPageMaker);
    QString error;
    const bool serving = StartNetworkControl(faces.rigctl, options, unit, error);
    if (!error.isEmpty()) {
        LogLine(ErrorBoxText(error));
        return kExitFailed;
    }
    const bool paging = StartWebControl(faces, options, error);
    if (!error.isEmpty()) {
        LogLine(ErrorBoxText(error));
        return kExitFailed;
    }
    if (!serving && !paging) {
        std::fprintf(stderr, "velmo-station: %s\n", kNeedsServer);
        return kExitUsage;
    }
    LogLine(NetzwerkText(faces.rigctl.Endpoint()));
    const QStringList pageUrls = faces.PageUrls();
    LogLine(WebseiteText(pageUrls, faces.PageTokenRequired()));
    if (faces.PageTokenRequired())
        TellToken(unit, pageUrls);

    // After the faces: the audio's lines follow the addresses, and a missing sound card
    // holds up nothing.
    audio::ReceiveAudio audio;
    StartAudio(audio, options, unit, faces.page.get());

    StopRequests stopRequests(true);
    QObject::connect(&stopRequests, &StopRequests::Reload, &station, [&] {
        station.Reload();
        QString error;
        if (faces.page && !faces.page->ReloadAccess(error))
            LogLine(ErrorBoxText(error));
    });
    QObject::connect(&stopRequests, &StopRequests::Stop, &station, [&] {
        station.Stop();
        audio.Stop();
        QCoreApplication::quit();
    });
    station.Start();
    const int exitCode = QCoreApplication::exec();
    unit.SetCarrierSense(nullptr);
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    PrepareConsole();
    CommandLine options;
    int exitCode = 0;
    if (!ReadCommandLine(argc, argv, "velmo-station", StationUsageText(), options, exitCode))
        return exitCode;
    QtArguments qtArguments(options);
    // Qt's own event loop instead of GLib's: a few sockets, a serial port and timers need
    // nothing of GLib's, and its main context costs the station memory it has no use for.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(qtArguments.Count(), qtArguments.Values());
    app.setApplicationName(QStringLiteral("velmo-station"));
    return Serve(options);
}
