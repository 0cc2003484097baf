#pragma once

#include <QString>

// Upper-cases the letters a to z only; the board's command set is ASCII and nothing else
// may change (an umlaut or a digit stays as it is).
QString UpperAscii(const QString& text);

// Takes from one reply line what the caller of a command asked for with its selector:
// the identification ("I"/"V"), the frequency as DDDDDD,D ("I"/"F"), or every line with
// LF CR after it ("I"/"ALLES" and "L"). Command and selector are already upper-cased.
void CaptureStep(const QString& command, const QString& selector, const QString& line,
                 QString& capture);
