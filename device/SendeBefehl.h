#pragma once

#include <QString>

class TComPort;
class TransactionView;

inline constexpr int kPollsPerCharacter = 6000;
inline constexpr int kPollPauseMs = 1;

inline const QString kMeldungNichtConnected = QStringLiteral("COM Port ist nicht connected!");
inline const QString kMeldungDatenstringUngueltig = QStringLiteral("Fehler, Datenstring ungültig!");

// One exchange with the board: sends the command (upper-cased) and CR, collects reply lines
// until "OK" or "ERROR", and hands back what the selector asks for. True only for "OK".
// The exchange blocks its caller; it waits at most pollsPerCharacter pauses of 1 ms for
// each character, and a pause ends early when a character arrives. An error of the port
// (the device lost mid-reply) escapes as EComPort and leaves lamps and panel as they are.
bool SendeBefehl(TComPort& port, TransactionView& view, const QString& command,
                 const QString& selector, QString& capture,
                 int pollsPerCharacter = kPollsPerCharacter);
