#include "app/PageFace.h"
#include "platform/FileTrust.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

// The station loads the page's module only when the page is served: Qt's HTTP server and
// WebSockets are no use to a station without it.
namespace {

const QString kSeiteNichtLadbar = QStringLiteral("Die Webseite kann nicht geladen werden: %1");
const QString kModulFehlt = QStringLiteral("\"velmo-page.so\" fehlt (gesucht: %1)");
const QString kModulUnsicher = QStringLiteral("%1 wird nicht geladen: %2");

using MakeRaw = PageFace* (*)(RadioUnit&, net::Station&, net::CommandQueue&);
MakeRaw gMake = nullptr;

std::unique_ptr<PageFace> MakeLoaded(RadioUnit& unit, net::Station& station,
                                     net::CommandQueue& queue) {
    return std::unique_ptr<PageFace>(gMake(unit, station, queue));
}

} // namespace

PageMaker FindPageMaker(QString& error) {
    error.clear();
    if (gMake)
        return &MakeLoaded;
    // Beside the program (a build, or a copy of the program with its module), then where the
    // package puts it, seen from the program's folder. Nowhere else: whoever can write there
    // could run code in the station.
    const QDir folder(QCoreApplication::applicationDirPath());
    const QStringList places{
        folder.filePath(QStringLiteral("velmo-page.so")),
        QDir::cleanPath(folder.filePath(QStringLiteral(VELMO_PAGE_MODULE_FROM_BIN)))};
    for (const QString& path : places) {
        if (!QFileInfo::exists(path))
            continue;
        // Code that someone else could have put there would run with our rights (root's).
        if (const QString why = DistrustOfFile(path); !why.isEmpty()) {
            error = kSeiteNichtLadbar.arg(kModulUnsicher.arg(QDir::toNativeSeparators(path), why));
            return nullptr;
        }
        // Stays loaded: the page lives as long as the program.
        static QLibrary library;
        library.setFileName(path);
        gMake = reinterpret_cast<MakeRaw>(library.resolve("velmo_make_page"));
        if (gMake)
            return &MakeLoaded;
        error = kSeiteNichtLadbar.arg(library.errorString());
        return nullptr;
    }
    error = kSeiteNichtLadbar.arg(kModulFehlt.arg(places.join(QStringLiteral(", "))));
    return nullptr;
}
