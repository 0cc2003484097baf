#pragma once

#include <QString>

// One line to standard error, prefixed with the local time: where a program without a
// window says what it would show in a box, and where the window notes what needs no box.
// Line breaks inside the text become blanks, so every report stays one line.
void LogLine(const QString& text);
