#include "platform/terminal.h"

#include <unistd.h>

bool terminal_stderr() { return ::isatty(STDERR_FILENO) == 1; }
