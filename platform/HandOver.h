#pragma once

// --headless: runs velmo-station from the program's folder with the same arguments (without
// --headless) and settings files, so that no window library is even loaded, and returns its
// exit code; 1 when it cannot be started. On Unix the station replaces this process.
int HandOverToStation(int argc, char** argv);
