#pragma once

#include <QFont>
#include <QString>

// The face the windows were laid out for ("MS Sans Serif", 11 px); elsewhere the system puts
// its nearest stand-in in its place.
QFont ClassicFont();

// The font condensed just enough for the text to fit the width: a stand-in wider than the
// face of the layout would otherwise cut texts off or run them under their neighbours.
QFont FittedTo(const QFont& font, const QString& text, int width);
