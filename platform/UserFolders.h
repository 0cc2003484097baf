#pragma once

#include <QString>

// Whether the folder (with "/" separators) belongs to the system's installed programs: on
// Unix /usr, /bin, /sbin and /lib, on Windows the Program Files folders and Windows' own.
bool IsSystemProgramFolder(const QString& folder);

// The user's own folder for the settings files, ending in "/": on Unix
// $XDG_CONFIG_HOME/velmo-terminal/, on Windows %APPDATA%\Velmo Terminal\.
QString UserSettingsFolder();
