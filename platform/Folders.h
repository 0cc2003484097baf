#pragma once

#include <QString>

// The folder of the program file and the process's working folder, each ending in "/".
// Tests point them at temporary folders.
QString ProgramFolder();
QString WorkingFolder();
void SetProgramFolderForTests(const QString& folder);
void SetWorkingFolderForTests(const QString& folder);
