#pragma once

#include <QFont>
#include <QString>

// The face the windows were laid out for ("MS Sans Serif", 11 px, or its TrueType cut), else
// Tahoma or Segoe UI as Windows has them, else the system's own face for texts: never one that
// cannot draw letters, such as the display's.
QFont ClassicFont();

// The font condensed just enough for the text to fit the width: a stand-in wider than the
// face of the layout would otherwise cut texts off or run them under their neighbours.
QFont FittedTo(const QFont& font, const QString& text, int width);
