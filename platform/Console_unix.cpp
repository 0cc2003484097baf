/*
 * Asks isatty about each stream's own descriptor, so redirecting one leaves the other's answer
 * unchanged.
 */
#include "platform/Console.h"

#include <unistd.h>

void PrepareConsole() {}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO);
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO);
}
