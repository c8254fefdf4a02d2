// tests/support/library_test.h
// What the library's tests share beyond tests/support/scratch.h: a fixture with a fresh current
// pool and a handler that records every number reported, and trees as text.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gedcom/gednode.h"
#include "gedcom/mempool.h"
#include "tests/support/scratch.h"

// The numbers reported since the last clear_reported(), in order.
const std::vector<int>& reported();
void clear_reported();
// Installs the recording handler; it answers `answer` to every report.
void record_reports(int16_t answer = 1);

// A fresh pool of 64 KiB blocks is current for each test, and every report is recorded; the
// pool is destroyed, faults disarmed and the handler removed afterwards.
class LibraryTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  MemPool* pool_ = nullptr;
};

// The tree below and including `node` as "text(child|child(grandchild))".
std::string tree_text(const GedNode* node);
