#pragma once

#include <QString>

class TComPort;
class TransactionView;

inline constexpr int kPollsPerCharacter = 6000;
inline constexpr int kPollPauseMs = 1;

inline const QString kMeldungNichtConnected = QStringLiteral("COM Port ist nicht connected!");
inline const QString kMeldungDatenstringUngueltig = QStringLiteral("Fehler, Datenstring ungültig!");

// How an exchange ended, for callers that must tell the failures apart (the network
// control answers each with its own error code).
enum class TransactionOutcome {
    Ok,           // closing line "OK"
    NotConnected, // the port was not open; nothing was sent
    Rejected,     // closing line "ERROR"
    Silent,       // no character within the wait
    TooLong,      // a line longer than the limit
    ReadFailed    // a read returned no character
};

// One exchange with the board: sends the command (upper-cased) and CR, collects reply lines
// until "OK" or "ERROR", and hands back what the selector asks for. True only for "OK".
// The exchange blocks its caller; it waits at most pollsPerCharacter pauses of 1 ms for
// each character, and a pause ends early when a character arrives. An error of the port
// (the device lost mid-reply) escapes as EComPort; the exchange leaves lamps and panel as
// they are, and a port lost for good has closed itself (its close callback ran).
bool SendeBefehl(TComPort& port, TransactionView& view, const QString& command,
                 const QString& selector, QString& capture,
                 int pollsPerCharacter = kPollsPerCharacter, TransactionOutcome* outcome = nullptr);
