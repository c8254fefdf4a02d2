// converter/app_errors.h
// The application's answer to every error number reported anywhere in the program: the reports
// of a normal run (a grammar line without a matching record line, a reference to a record that
// is not in the file) are ignored; every other one ends the process with a one-line message on
// standard output and exit status 255.
#pragma once
#include <cstdint>

#include "gedcom/gednode.h"

inline constexpr int kFatalStatus = 255;

// The handler installed with ged_set_error_handler: 1 for 301, 302 and 413, 201 for 500 and
// above; every other number ends the process.
int16_t app_error_handler(int16_t number, GedNode* node);

// The message the handler writes for `number`, or an empty text for the numbers it ignores.
// `out` holds at least 80 bytes.
void app_error_message(int16_t number, char* out);

// Writes `message` and a line end to standard output and ends the process with status 255.
[[noreturn]] void app_fatal(const char* message);

// How the process ends after a fatal message: std::exit by default. A replacement (a fuzz
// target's, say) must not return.
using ExitFunction = void (*)(int status);
void app_set_exit(ExitFunction exitFunction);
// Ends the process with `status` through the exit function, as a fatal message does.
[[noreturn]] void app_exit(int status);

// Called once just before the process ends through app_fatal, to tell the user on standard
// error where the failure happened; set by the driver.
using FatalHook = void (*)(int number);
void app_set_fatal_hook(FatalHook hook);
