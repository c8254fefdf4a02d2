#include "converter/app_errors.h"

#include <cstdio>
#include <cstdlib>

namespace {

FatalHook g_hook = nullptr;
ExitFunction g_exit = std::exit;
int g_fatalNumber = 0;

}  // namespace

void app_error_message(int16_t number, char* out) {
  const char* format = nullptr;
  if (number < 100) {
    format = "GEDCOM ERROR:  Memory Error Number %d has occurred";
  } else if (number < 200) {
    format = "GEDCOM ERROR:  IO Error Number %d has  occurred";
  } else if (number < 300) {
    format = "GEDCOM ERROR:  Bad GEDCOM Error Number %d has occurred";
  } else if (number == 301 || number == 302) {
    format = nullptr;
  } else if (number < 400) {
    format = "GEDCOM ERROR:  GEDPROC Error Number %d has  occurred";
  } else if (number == 413) {
    format = nullptr;
  } else if (number < 500) {
    format = "GEDCOM ERROR:  GEDHASH Error Number %d has occurred";
  }
  if (format == nullptr) {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, 80, format, number);
}

int16_t app_error_handler(int16_t number, GedNode*) {
  if (number >= 500) return 201;
  char message[80];
  app_error_message(number, message);
  if (message[0] == '\0') return 1;
  g_fatalNumber = number;
  app_fatal(message);
}

void app_fatal(const char* message) {
  std::printf("%s\n", message);
  std::fflush(stdout);
  if (g_hook != nullptr) {
    FatalHook hook = g_hook;
    g_hook = nullptr;  // a failure inside the hook must not call it again
    hook(g_fatalNumber);
  }
  g_exit(kFatalStatus);
  std::abort();  // an exit function that returned
}

void app_set_exit(ExitFunction exitFunction) { g_exit = exitFunction != nullptr ? exitFunction : std::exit; }

void app_set_fatal_hook(FatalHook hook) { g_hook = hook; }
