#pragma once

#include <QString>

// Where the two settings files live: beside the program while its folder is writable, and by
// nobody but its owner (a
// build tree, a portable copy, a program its user unpacked under /opt); otherwise, as for a
// program installed in /usr/bin, the user's own folder $XDG_CONFIG_HOME/velmo-terminal/
// (%APPDATA%\Velmo Terminal\ on Windows, for a program in Program Files).
// Ends in "/".
QString SettingsFolder(const QString& programFolder);

// The folders that packages install into (/usr, /bin, /sbin, /lib; on Windows Program Files
// and the Windows folder): a program there keeps its settings with the user even when it runs
// as root (or under Wine) and could write beside itself.
bool IsSystemFolder(const QString& folder);

// The settings file to read. When the settings have moved to the user's folder and that has
// no such file yet, the program folder's file still holds the user's values: it is read then.
// A file of the program folder that others could have written (platform/FileTrust.h) is
// never read: the user folder's path comes back instead, and `refused` says why, in German.
QString SettingsFileToRead(const QString& programFolder, const QString& name,
                           QString* refused = nullptr);

// The settings file to write, always in the settings folder, which is created when missing.
// A file written there for the first time starts as a copy of the program folder's, so that
// every value and section of it carries over; the program folder is never written then.
QString SettingsFileToWrite(const QString& programFolder, const QString& name);
