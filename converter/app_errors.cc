#include "converter/app_errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gedcom/gederror.h"

namespace {

FatalHook g_hook = nullptr;
ExitFunction g_exit = std::exit;
int g_fatalNumber = 0;
bool g_inHook = false;  // the hook is telling where the run stopped

// The handler's answer to the numbers from `first` to `last`: a message that ends the process,
// or, without one, `status` returned.
struct Answer {
  int16_t first;
  int16_t last;
  int16_t status;
  const char* format;
};

// Tried from the top; the first row that holds the number decides.
constexpr Answer kAnswers[] = {
    {INT16_MIN, 99, 0, "GEDCOM ERROR:  Memory Error Number %d has occurred"},
    {100, 199, 0, "GEDCOM ERROR:  IO Error Number %d has  occurred"},
    {200, 299, 0, "GEDCOM ERROR:  Bad GEDCOM Error Number %d has occurred"},
    {kErrNoGrammarNode, kErrNoRecordNode, 1, nullptr},
    {300, 399, 0, "GEDCOM ERROR:  GEDPROC Error Number %d has  occurred"},
    {kErrFetch, kErrFetch, 1, nullptr},
    {400, 499, 0, "GEDCOM ERROR:  GEDHASH Error Number %d has occurred"},
    {500, INT16_MAX, 201, nullptr},
};

const Answer& answer_for(int16_t number) {
  for (const Answer& a : kAnswers) {
    if (number >= a.first && number <= a.last) return a;
  }
  return kAnswers[0];  // not reached: the rows hold every number
}

}  // namespace

void app_error_message(int16_t number, char* out) {
  const Answer& a = answer_for(number);
  if (a.format == nullptr) {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, 80, a.format, number);
}

int16_t app_error_handler(int16_t number, GedNode*) {
  const Answer& a = answer_for(number);
  if (a.format == nullptr) return a.status;
  char message[80];
  app_error_message(number, message);
  g_fatalNumber = number;
  app_fatal(message);
}

void app_fatal(const char* message) {
  if (g_inHook) {
    // A failure while the hook explains the first one (memory ran out again, say): the first
    // message stands alone.
    g_inHook = false;
    g_exit(kFatalStatus);
    std::abort();
  }
  std::printf("%s\n", message);
  std::fflush(stdout);
  if (g_hook != nullptr) {
    FatalHook hook = g_hook;
    g_hook = nullptr;  // a failure inside the hook must not call it again
    g_inHook = true;
    hook(g_fatalNumber);
    g_inHook = false;
  }
  g_exit(kFatalStatus);
  std::abort();  // an exit function that returned
}

void app_exit(int status) {
  g_exit(status);
  std::abort();  // an exit function that returned
}

void app_set_exit(ExitFunction exitFunction) { g_exit = exitFunction != nullptr ? exitFunction : std::exit; }

void app_set_fatal_hook(FatalHook hook) { g_hook = hook; }
