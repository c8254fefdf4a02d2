#include "gedcom/gederror.h"

#include <cstdio>

#include "gedcom/gednode.h"
#include "platform/terminal.h"

namespace {
ErrorHandler g_handler = nullptr;
int16_t g_lastNumber = 0;
GedNode* g_lastNode = nullptr;
}  // namespace

void ged_set_error_handler(ErrorHandler handler) { g_handler = handler; }

ErrorHandler ged_error_handler() { return g_handler; }

int16_t ged_last_number() { return g_lastNumber; }

GedNode* ged_last_node() { return g_lastNode; }

const char* ged_error_category(int number) {
  if (number < 100) return "Memory";
  if (number < 200) return "IO";
  if (number < 300) return "Bad GEDCOM";
  if (number < 400) return "GEDPROC";
  if (number < 500) return "GEDHASH";
  return nullptr;
}

int16_t ged_report_error(int16_t number, GedNode* node) {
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
