#include "app/AudioControl.h"
#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "app/QrCode.h"
#include "app/QrPicture.h"
#include "audio/ReceiveAudio.h"
#include "platform/Console.h"
#include "platform/HandOver.h"
#include "platform/StopRequests.h"
#include "ui/THauptForm.h"
#include "widgets/MessageBox.h"
#include "widgets/QtTranslation.h"

#include <QApplication>
#include <QStyleFactory>

namespace {

// The network faces as the window tells of them, with the page's token as it was at the start.
class FacesStatus final : public NetworkStatus {
public:
    FacesStatus(const NetworkFaces& faces, const QString& token) : mFaces(faces), mToken(token) {}

    QString NetzwerkText() const override { return ::NetzwerkText(mFaces.rigctl.Endpoint()); }
    QString WebseiteText() const override {
        return ::WebseiteText(mFaces.PageUrls(), !mToken.isEmpty());
    }
    QString WebToken() const override { return mToken; }
    QImage LoginCode() const override {
        const QString login = ::LoginUrl(mFaces.PageUrls(), mToken);
        return login.isEmpty() ? QImage() : QrPicture(QrCode::Encode(login.toUtf8()));
    }

private:
    const NetworkFaces& mFaces;
    const QString mToken;
};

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
    HauptForm.ZeigeNetzwerk(
        FacesStatus(faces, faces.PageTokenRequired() ? unit.WebToken() : QString()));

    audio::ReceiveAudio audio;
    StartAudio(audio, options, unit, faces.page.get());

    // Ended by the system (logout, kill): the port is closed as on closing the window.
    StopRequests stopRequests(false);
    QObject::connect(&stopRequests, &StopRequests::Stop, &HauptForm, [&HauptForm] {
        HauptForm.close();
        QApplication::quit();
    });
    const int exitCode = app.exec();
    unit.SetCarrierSense(nullptr);
    return exitCode;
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
