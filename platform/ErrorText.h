#pragma once

#include <QString>

// The text the standard error box shows, and a log line says, for an error: a full stop
// added when it has none.
QString ErrorBoxText(const QString& text);
