#include "web/PageMessage.h"

#include "audio/AudioFrame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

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

// Qt's parser keeps the last of two equal keys, so {"befehl":"setzen","befehl":"info"} would
// run what the page did not show first. `json` is an object Qt has read without error.
bool KeysUnique(const QByteArray& json) {
    QSet<QString> keys;
    int depth = 0;
    bool expectKey = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            qsizetype end = i + 1;
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            if (depth == 1 && expectKey) {
                // Decoded, so that "bef\u0065hl" is "befehl" too.
                const QString key = QJsonDocument::fromJson('[' + json.mid(i, end - i + 1) + ']')
                                        .array()
                                        .at(0)
                                        .toString();
                if (keys.contains(key))
                    return false;
                keys.insert(key);
                expectKey = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            expectKey = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
    }
    return true;
}

// The message as a JSON object; empty when it is none or names a key twice.
std::optional<QJsonObject> ReadObject(QByteArrayView message) {
    const QByteArray json = message.toByteArray();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || !KeysUnique(json))
        return std::nullopt;
    return document.object();
}

} // namespace

bool ParsePageCommand(QByteArrayView message, PageCommand& command, std::optional<qint64>& id) {
    id.reset();
    const std::optional<QJsonObject> read = ReadObject(message);
    if (!read)
        return false;
    const QJsonObject& object = *read;
    if (object.contains(QLatin1String("id"))) {
        id = WholeNumber(object.value(QLatin1String("id")), -kMaxId, kMaxId);
        if (!id)
            return false;
    }
    const QJsonValue name = object.value(QLatin1String("befehl"));
    if (name.toString() == QLatin1String("hoeren")) {
        const QString format = object.value(QLatin1String("format")).toString();
        PageCommand parsed;
        parsed.kind = PageCommand::Kind::Hoeren;
        parsed.id = id;
        if (format == QLatin1String("opus"))
            parsed.value = static_cast<qint64>(audio::Format::Opus);
        else if (format == QLatin1String("adpcm"))
            parsed.value = static_cast<qint64>(audio::Format::ImaAdpcm);
        else if (format == QLatin1String("aus"))
            parsed.value = 0;
        else
            return false;
        command = parsed;
        return true;
    }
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

bool ParseAccessMessage(QByteArrayView message, QByteArray& access) {
    const std::optional<QJsonObject> object = ReadObject(message);
    if (!object || object->value(QLatin1String("befehl")) != QLatin1String("zugang"))
        return false;
    const QJsonValue value = object->value(QLatin1String("zugang"));
    if (!value.isString())
        return false;
    access = value.toString().toUtf8();
    return true;
}

QByteArray LoginMessage() {
    return QByteArrayLiteral(R"({"art":"anmelden"})");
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
