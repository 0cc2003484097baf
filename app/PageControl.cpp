/*
 * Starts the web page's server with the access rules that its address calls for, and renews those
 * rules when the settings change. PageControl puts the server behind the PageFace interface and
 * passes its calls to StartWebControl and ReloadWebAccess, which do the work. On starting, the
 * address is settled first, then token, names and certificate, and only then does the server
 * listen, so no request can arrive before its rules are set. Each failed step ends the start with
 * its reason in `error`.
 */
#include "app/PageControl.h"

#include "app/CommandLine.h"
#include "app/NetworkControl.h"
#include "core/RadioUnit.h"
#include "net/RigctlServer.h"
#include "platform/LogLine.h"
#include "web/PageAccess.h"
#include "web/PageServer.h"

#include <QRandomGenerator>

namespace {

const QString kWebEinstellungUngueltig =
    QStringLiteral("Die Webseiten-Einstellung in \"setvelmo.cfg\" ist ungültig (WebPort=%1, "
                   "WebAdresse=%2); die Webseite bleibt aus");
const QString kWebLauschenUnmoeglich =
    QStringLiteral("Die Webseite kann nicht auf %1 angeboten werden: %2");
const QString kTokenUngueltig =
    QStringLiteral("Der Zugangsschlüssel (WebToken in \"setvelmo.cfg\") muss 16 bis 128 "
                   "Zeichen aus A-Z, a-z, 0-9, - und _ haben; die Webseite bleibt aus");
const QString kTlsUnvollstaendig =
    QStringLiteral("Für HTTPS braucht die Webseite WebZertifikat und WebSchluessel in "
                   "\"setvelmo.cfg\"; die Webseite bleibt aus");
const QString kFalscheSchluessel =
    QStringLiteral("Webseite: %1 falsche Zugangsschlüssel von %2 Adresse(n) seit der letzten "
                   "Meldung, zuletzt von %3; wiederholte Versuche werden gebremst. (Höchstens "
                   "eine solche Meldung pro Minute.)");

// Owns the server but only refers to the unit, which must outlive it.
class PageControl final : public PageFace {
public:
    PageControl(RadioUnit& unit, net::Station& station, net::CommandQueue& queue)
        : mUnit(unit), mServer(unit, station, queue) {}

    // Picks the overload that takes a web::PageServer, not the one for NetworkFaces, which itself
    // ends up here through PageFace.
    bool Start(const CommandLine& options, QString& error) override {
        return StartWebControl(mServer, options, mUnit, error);
    }
    bool ReloadAccess(QString& error) override { return ReloadWebAccess(mServer, mUnit, error); }
    QStringList Urls() const override { return mServer.Urls(); }
    bool TokenRequired() const override { return mServer.TokenRequired(); }
    void SetAudio(const audio::AudioStatus& status) override { mServer.SetAudio(status); }
    void AudioFrame(const audio::SharedFrame& frame) override { mServer.AudioFrame(frame); }

private:
    RadioUnit& mUnit;
    web::PageServer mServer;
};

} // namespace

bool StartWebControl(web::PageServer& server, const CommandLine& options, RadioUnit& unit,
                     QString& error) {
    error.clear();
    QHostAddress address = options.webAddress;
    quint16 port = options.webPort;
    if (!options.webGiven && !Configured(unit.Web().port, unit.Web().address,
                                         kWebEinstellungUngueltig, address, port, error))
        return false;
    if (!address.isLoopback()) {
        QString token;
        // Reading the token can throw; the exception becomes an ordinary error text, as callers
        // expect from the other failures.
        try {
            token = unit.WebToken();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            return false;
        }
        if (!web::TokenWellFormed(token)) {
            error = kTokenUngueltig;
            return false;
        }
        server.SetToken(token);
        server.SetExtraNames(unit.Web().names);
    }
    const QString certificate = unit.Web().certificate.trimmed();
    const QString key = unit.Web().key.trimmed();
    // Independent of the address, so a loopback page can use HTTPS too. Both empty means plain
    // HTTP. One without the other is refused instead of quietly falling back to HTTP; trimming
    // makes a value of mere spaces count as empty.
    if (!certificate.isEmpty() || !key.isEmpty()) {
        if (certificate.isEmpty() || key.isEmpty()) {
            error = kTlsUnvollstaendig;
            return false;
        }
        if (!server.SetTls(certificate, key, error))
            return false;
    }
    QString cause;
    if (!server.Listen(address, port, cause)) {
        error = kWebLauschenUnmoeglich.arg(net::EndpointText(address, port), cause);
        return false;
    }
    // Reached only when the server listens, so a start tried again after an error does not log the
    // same wrong tokens twice.
    QObject::connect(&server, &web::PageServer::WrongTokens, &server,
                     [](int count, int addresses, const QString& last) {
                         LogLine(kFalscheSchluessel.arg(count).arg(addresses).arg(last));
                     });
    return true;
}

// Renews only the token and the names; address, port and certificate stay as they were at the
// start.
bool ReloadWebAccess(web::PageServer& server, RadioUnit& unit, QString& error) {
    error.clear();
    // A page without a token has nothing to renew, and that counts as success.
    if (!server.TokenRequired())
        return true;
    QString token;
    try {
        token = unit.WebToken();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Tested only when the read succeeded, so the reason for a failed read is not replaced by the
    // message about the token's form.
    if (error.isEmpty() && !web::TokenWellFormed(token))
        error = kTokenUngueltig;
    if (!error.isEmpty()) {
        // No token that anyone could show: every page ends, and none comes in until the
        // setting is mended and read again.
        server.SetToken(web::MakeAccess(QString::number(QRandomGenerator::system()->generate64())));
        return false;
    }
    server.SetToken(token);
    server.SetExtraNames(unit.Web().names);
    return true;
}

// Has the signature of PageMaker, so FindPageMaker can hand out its address where the page is
// linked in.
std::unique_ptr<PageFace> MakePage(RadioUnit& unit, net::Station& station,
                                   net::CommandQueue& queue) {
    return std::make_unique<PageControl>(unit, station, queue);
}
