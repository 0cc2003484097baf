#pragma once

#include <QString>

// Where the unit's messages go: the face in charge supplies it. The window shows each in a
// modal box, the station writes it as a log line. A network client's command reports
// nothing here; its failure reaches the client as an error code.
class Reporter {
public:
    virtual ~Reporter() = default;

    // One of the program's messages ("Übertragungsfehler!", "Kein Velmogerät gefunden!").
    virtual void Report(const QString& text) = 0;
    // True while the face waits on its person (a box or a dialog open, a handler of its own
    // running): a client must then leave the unit alone.
    virtual bool FaceBusy() const { return false; }
    // The serial line failed for good while no command ran, and the port has been closed;
    // text says what happened and what to do. The window shows it in the standard error box,
    // the station writes it to its log and looks for the board again.
    virtual void LineLost(const QString& text) = 0;
};
