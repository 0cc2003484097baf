#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace web {

// One command of a page, as its script sends it over the WebSocket: a JSON object such as
// {"id":4,"befehl":"setzen","hz":145512500}. The id is the page's own, echoed in the answer.
struct PageCommand {
    enum class Kind {
        Kanal,     // place the slider: "kanal" 0 to the slider's maximum
        Frequenz,  // place the slider nearest to "hz" (a typed frequency)
        Raster,    // "raster" 12500 or 20000
        Setzen,    // "Setzen", of "hz" when given, else of the slider's channel
        Speicher,  // select memory "speicher" 1 to 10
        Auslesen,  // select and recall memory "speicher"
        Speichern, // select memory "speicher" and store into it
        Info,      // "Geräte Info"
        Verbinden, // connect to the board
        Trennen,   // disconnect
        Hoeren     // hear the audio in "format" "opus" or "adpcm", or no more ("aus")
    };
    Kind kind = Kind::Info;
    std::optional<qint64> id;
    // The command's number (channel, Hz, raster, memory); unset for those that take none and
    // for "setzen" without "hz". For "hoeren" the format's number (audio::Format), 0 for
    // "aus".
    std::optional<qint64> value;
};

// A page's message as a command; false for anything else (no JSON object, a key given twice,
// an unknown command, a missing or out-of-range value, an id that is no whole number). `id`
// then holds the message's id when one could be read, for the error's answer.
bool ParsePageCommand(QByteArrayView message, PageCommand& command, std::optional<qint64>& id);

// The first message of a page that must prove the access: {"befehl":"zugang","zugang":"..."}.
// False for anything else.
bool ParseAccessMessage(QByteArrayView message, QByteArray& access);

// Told to a page that must prove the access before anything else: {"art":"anmelden"}.
QByteArray LoginMessage();

// The answer to a command: {"art":"antwort","id":..,"ok":true[,"text":..]} or with
// "ok":false and "fehler" (a German text for the page to show).
QByteArray AnswerMessage(const std::optional<qint64>& id, const QString& fehler,
                         const QString& text = QString());

// The text a page shows for a command that the window refused because it was busy.
inline const QString kBelegt = QStringLiteral("belegt");
inline const QString kUngueltigeNachricht = QStringLiteral("Ungültige Nachricht");
// The answer to "hoeren" while the program captures no audio.
inline const QString kKeinTon = QStringLiteral("Kein Ton eingerichtet");

} // namespace web
