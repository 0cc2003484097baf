#pragma once

#include <QString>

// Where the two settings files live: beside the program while its folder is writable (a
// build tree, a portable copy); otherwise, as for a program installed in /usr/bin, the
// user's own folder $XDG_CONFIG_HOME/velmo-terminal/. Ends in "/".
QString SettingsFolder(const QString& programFolder);

// Creates the settings folder when it is missing, before the first file is written there.
void EnsureSettingsFolder(const QString& programFolder);
