#pragma once

#include <QString>

class TComPort;
class TransactionView;

inline constexpr int kPollsPerCharacter = 6000;
inline constexpr int kPollPauseMs = 1;

// The longest good reply ("I" with "ALLES", then "L") is a few dozen short lines, under 2 KiB.
// A reply far beyond that comes from a device that does not stop (a GPS receiver on the wrong
// port): the exchange then fails rather than block the program for as long as it sends.
inline constexpr int kReplyLineBound = 256;
inline constexpr int kReplyByteBound = 16 * 1024;
// The time a reply may take from its first character: this much, plus the time twice the
// longest good reply (4 KiB) takes at the port's rate, so that a slow line is not cut short.
inline constexpr int kReplyTimeBaseMs = 2000;
inline constexpr int kReplyTimeBytes = 4096;

// How long an exchange may go on. Built from a count of pauses for the tests that shorten
// the wait for a silent board.
struct ExchangeBounds {
    ExchangeBounds(int polls = kPollsPerCharacter) : pollsPerCharacter(polls) {}
    int pollsPerCharacter;
    // Lines of the reply, the closing line included, and its bytes, CR and LF included.
    int lines = kReplyLineBound;
    int bytes = kReplyByteBound;
    // From the reply's first character; 0 for kReplyTimeBaseMs and kReplyTimeBytes at the
    // port's rate.
    int replyMs = 0;
};

// The time a reply may take at the port's rate (ExchangeBounds::replyMs = 0).
int ReplyTimeBoundMs(const TComPort& port);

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
    ReadFailed,   // a read returned no character
    Endless,      // more lines, bytes or time than any good reply takes
    Abandoned     // the program is to end (SIGTERM, Ctrl+C) while the board was answering
};

// One exchange with the board: sends the command (upper-cased) and CR, collects reply lines
// until "OK" or "ERROR", and hands back what the selector asks for. True only for "OK".
// The exchange blocks its caller; it waits at most pollsPerCharacter pauses of 1 ms for
// each character, and a pause ends early when a character arrives. A reply beyond the
// bounds ends it as a failure (closing steps run, no message); a request to end the program
// ends it at once, as a silent board does. An error of the port (the device lost mid-reply)
// escapes as EComPort and leaves lamps and panel as they are; a port lost for good has
// closed itself (its close callback ran).
bool SendeBefehl(TComPort& port, TransactionView& view, const QString& command,
                 const QString& selector, QString& capture, const ExchangeBounds& bounds = {},
                 TransactionOutcome* outcome = nullptr);
