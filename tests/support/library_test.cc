/*
 * Library reports pass through one handler into file-level state that outlives a test, so the
 * fixture clears it before each one; tree_text works apart from that state.
 */
#include "tests/support/library_test.h"

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "platform/free_memory.h"

namespace {
std::vector<int> g_reported;
int16_t g_answer = 1;

int16_t recording_handler(int16_t number, GedNode*) {
  g_reported.push_back(number);
  return g_answer;
}
}  // namespace

const std::vector<int>& reported() { return g_reported; }
void clear_reported() { g_reported.clear(); }
void record_reports(int16_t answer) {
  g_answer = answer;
  ged_set_error_handler(recording_handler);
}

void LibraryTest::SetUp() {
  clear_reported();
  // Installed before the pool is created, so that a report from the creation is recorded too.
  record_reports();
  pool_ = mempool_create(65000, kNodeSize);
  ASSERT_NE(nullptr, pool_);
  mempool_set_current(pool_);
}

void LibraryTest::TearDown() {
  platform_faults_off();
  platform_set_free_memory(-1);
  // mempool_destroy takes no argument, so the fixture's pool is made current again in case a test
  // switched pools.
  mempool_set_current(pool_);
  mempool_destroy();
  ged_set_error_handler(nullptr);
}

// Depth first: a with children b and c, and d under c, gives "a(b|c(d))"; a null text adds
// nothing.
std::string tree_text(const GedNode* node) {
  if (node == nullptr) return "";
  std::string text = node->text != nullptr ? node->text : "";
  if (node->firstChild != nullptr) {
    text += "(";
    for (const GedNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
      if (c != node->firstChild) text += "|";
      text += tree_text(c);
    }
    text += ")";
  }
  return text;
}
