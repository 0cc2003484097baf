#pragma once

#include <QString>

// Whether code or settings loaded from a file could have been written by someone else, as ssh
// and sudo ask of their files: the file and its folder must belong to root or to the user
// running the program, and neither may be writable by others (a group counts as others unless
// its only member is the owner, as with Debian's user private groups). A file reached through
// a symbolic link is asked of where the link leads too.
//
// Empty when the file may be trusted; otherwise why not, in German, naming the file or folder.
// On Windows nothing is refused: its program folders are kept by their access lists, which
// this does not read.
QString DistrustOfFile(const QString& path);
// The same of a folder alone.
QString DistrustOfFolder(const QString& folder);
