#include "platform/FileTrust.h"

// Windows keeps who may write a folder in its access lists, not in an owner and mode bits; a
// program in Program Files is writable by administrators only, and its settings then live in
// the user's own folder. Nothing here reads those lists.
QString DistrustOfFile(const QString&) {
    return {};
}

QString DistrustOfFolder(const QString&) {
    return {};
}
