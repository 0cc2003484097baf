#include "platform/Console.h"

#include <unistd.h>

void PrepareConsole() {}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO);
}
