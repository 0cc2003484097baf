// A page's WebSocket message read as a command or an access, and the same bytes taken as the
// Host and Origin headers of a request: nothing crashes, a command read keeps its numbers
// within what the unit can take, its answer is JSON that carries the id back, no header lets
// in what it should not, and no access is taken without the token behind it.

#include "FuzzCheck.h"

#include "web/PageAccess.h"
#include "web/PageMessage.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

using Kind = web::PageCommand::Kind;

void CheckCommand(const web::PageCommand& command) {
    const auto within = [&](qint64 low, qint64 high) {
        FUZZ_CHECK(command.value && *command.value >= low && *command.value <= high);
    };
    switch (command.kind) {
    case Kind::Speicher:
    case Kind::Auslesen:
    case Kind::Speichern:
        within(1, 10);
        break;
    case Kind::Kanal:
    case Kind::Frequenz:
    case Kind::Raster:
        within(0, 1000000000000LL);
        break;
    case Kind::Setzen:
        if (command.value)
            within(0, 1000000000000LL);
        break;
    case Kind::Hoeren:
        within(0, 2); // "aus", or one of the two formats
        break;
    case Kind::Info:
    case Kind::Verbinden:
    case Kind::Trennen:
        FUZZ_CHECK(!command.value);
        break;
    }
}

const QString kToken = QStringLiteral("abcdefghijklmnop_-0123");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    web::PageCommand command;
    std::optional<qint64> id;
    if (web::ParsePageCommand(bytes, command, id)) {
        CheckCommand(command);
        FUZZ_CHECK(command.id == id);
    }
    const QJsonObject answer =
        QJsonDocument::fromJson(web::AnswerMessage(id, web::kUngueltigeNachricht)).object();
    FUZZ_CHECK(answer.value(QLatin1String("ok")) == QJsonValue(false));
    if (id)
        FUZZ_CHECK(static_cast<qint64>(answer.value(QLatin1String("id")).toDouble()) == *id);

    web::AccessRules loopback;
    loopback.port = 8080;
    if (web::HostAllowed(bytes, loopback)) {
        const QByteArray host = bytes.toLower();
        FUZZ_CHECK(host == "localhost:8080" || host == "127.0.0.1:8080" || host == "[::1]:8080");
    }
    if (web::OriginAllowed(bytes, "127.0.0.1:8080", loopback))
        FUZZ_CHECK(bytes.toLower() == "http://127.0.0.1:8080");
    web::AccessRules lan;
    lan.port = 8080;
    lan.loopback = false;
    lan.token = kToken;
    lan.names = {"shack", "radio.example.org:443"};
    lan.addresses = {QHostAddress(QStringLiteral("192.0.2.7"))};
    if (web::HostAllowed(bytes, lan)) {
        const QByteArray host = bytes.toLower();
        FUZZ_CHECK(host == "shack:8080" || host == "radio.example.org:443" ||
                   host == "192.0.2.7:8080");
    }
    QByteArray access;
    if (web::ParseAccessMessage(bytes, access))
        FUZZ_CHECK(!web::AccessValid(access, kToken));
    FUZZ_CHECK(!web::AccessValid(bytes, kToken));
    return 0;
}
