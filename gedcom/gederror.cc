/*
 * Takes each failure report of the program, counts it, remembers its number and node, and passes
 * it to the installed handler or else to a built-in printer. The state is process-wide, and
 * nothing here locks it. Beside it a small table pairs numbers with the handler that ignores them,
 * and a query compares that entry with the handler installed at that moment.
 */
#include "gedcom/gederror.h"

#include <cstdio>

#include "gedcom/gednode.h"
#include "platform/terminal.h"

namespace {
ErrorHandler g_handler = nullptr;
int16_t g_lastNumber = 0;
GedNode* g_lastNode = nullptr;
uint64_t g_reports = 0;
// The numbers declared ignored and the handler that ignores each.
struct Ignored {
  int16_t number;
  ErrorHandler handler;
};
constexpr int kMaxIgnored = 4;
Ignored g_ignored[kMaxIgnored] = {};
int g_ignoredCount = 0;
}  // namespace

void ged_set_error_handler(ErrorHandler handler) { g_handler = handler; }

ErrorHandler ged_error_handler() { return g_handler; }

int16_t ged_last_number() { return g_lastNumber; }

GedNode* ged_last_node() { return g_lastNode; }

uint64_t ged_report_count() { return g_reports; }

void ged_declare_ignored(ErrorHandler handler, int16_t number) {
  for (int i = 0; i < g_ignoredCount; ++i) {
    if (g_ignored[i].number == number) {
      g_ignored[i].handler = handler;
      return;
    }
  }
  // Withdrawing a number that was never declared adds nothing. A fifth distinct number finds the
  // table full and is not stored, so ged_ignored stays false for it.
  if (handler != nullptr && g_ignoredCount < kMaxIgnored) {
    g_ignored[g_ignoredCount++] = {number, handler};
  }
}

bool ged_ignored(int16_t number) {
  for (int i = 0; i < g_ignoredCount; ++i) {
    if (g_ignored[i].number == number) {
      // A withdrawn entry keeps its slot with a null handler. Without the null test it would match
      // when no handler is installed.
      return g_handler != nullptr && g_ignored[i].handler == g_handler;
    }
  }
  return false;
}

// The tests run upward with no lower bound, so -7 is "Memory", 499 is "GEDHASH" and 500 has no
// category.
const char* ged_error_category(int number) {
  if (number < 100) return "Memory";
  if (number < 200) return "IO";
  if (number < 300) return "Bad GEDCOM";
  if (number < 400) return "GEDPROC";
  if (number < 500) return "GEDHASH";
  return nullptr;
}

int16_t ged_report_error(int16_t number, GedNode* node) {
  ++g_reports;
  // Stored before the handler runs, so a handler can already ask for the number and node it is
  // being called for.
  g_lastNumber = number;
  g_lastNode = node;
  if (g_handler != nullptr) return g_handler(number, node);
  const char* category = ged_error_category(number);
  if (category == nullptr) return 1;
  std::fprintf(stderr, "GEDCOM ERROR:  %s Error Number %d has occurred\n", category, number);
  if (node != nullptr && node->text != nullptr) {
    std::fprintf(stderr, "LINE: %s\n", terminal_escape(node->text).c_str());
  }
  return 1;
}
