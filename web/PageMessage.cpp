#include "web/PageMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <utility>

namespace web {

namespace {

// Ids beyond this are no longer exact in a script's numbers.
constexpr double kMaxId = 9007199254740991.0;

// A JSON number that is a whole number within [minimum, maximum].
std::optional<qint64> WholeNumber(const QJsonValue& value, double minimum, double maximum) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < minimum ||
        number > maximum)
        return std::nullopt;
    return static_cast<qint64>(number);
}

struct Rule {
    const char* name;
    PageCommand::Kind kind;
    // The key of the command's number, null for none; whether it may be left out.
    const char* key;
    bool optional;
    double minimum;
    double maximum;
};

// The slider's and memories' bounds are the unit's to check; these only keep the numbers
// sane. A frequency outside the band is refused when the command runs, with a message.
constexpr Rule kRules[] = {
    {"kanal", PageCommand::Kind::Kanal, "kanal", false, 0, 100000},
    {"frequenz", PageCommand::Kind::Frequenz, "hz", false, 0, 1e12},
    {"raster", PageCommand::Kind::Raster, "raster", false, 0, 1e6},
    {"setzen", PageCommand::Kind::Setzen, "hz", true, 0, 1e12},
    {"speicher", PageCommand::Kind::Speicher, "speicher", false, 1, 10},
    {"auslesen", PageCommand::Kind::Auslesen, "speicher", false, 1, 10},
    {"speichern", PageCommand::Kind::Speichern, "speicher", false, 1, 10},
    {"info", PageCommand::Kind::Info, nullptr, false, 0, 0},
    {"verbinden", PageCommand::Kind::Verbinden, nullptr, false, 0, 0},
    {"trennen", PageCommand::Kind::Trennen, nullptr, false, 0, 0},
};

} // namespace

bool ParsePageCommand(QByteArrayView message, PageCommand& command, std::optional<qint64>& id) {
    id.reset();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    if (object.contains(QLatin1String("id"))) {
        id = WholeNumber(object.value(QLatin1String("id")), -kMaxId, kMaxId);
        if (!id)
            return false;
    }
    const QJsonValue name = object.value(QLatin1String("befehl"));
    for (const Rule& rule : kRules) {
        if (name.toString() != QLatin1String(rule.name))
            continue;
        PageCommand parsed;
        parsed.kind = rule.kind;
        parsed.id = id;
        if (rule.key) {
            const QJsonValue value = object.value(QLatin1String(rule.key));
            if (value.isUndefined() && rule.optional) {
                command = parsed;
                return true;
            }
            parsed.value = WholeNumber(value, rule.minimum, rule.maximum);
            if (!parsed.value)
                return false;
        }
        command = parsed;
        return true;
    }
    return false;
}

QByteArray AnswerMessage(const std::optional<qint64>& id, const QString& fehler,
                         const QString& text) {
    QJsonObject answer{{QStringLiteral("art"), QStringLiteral("antwort")},
                       {QStringLiteral("id"),
                        id ? QJsonValue(static_cast<double>(*id)) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("ok"), fehler.isEmpty()}};
    if (!fehler.isEmpty())
        answer.insert(QStringLiteral("fehler"), fehler);
    if (!text.isNull())
        answer.insert(QStringLiteral("text"), text);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace web
