// fuzz/fuzz_support.h
// What the fuzz targets share: a check that ends the run with a message when an invariant does
// not hold (libFuzzer then keeps the input as a crash), a handler that records every number
// reported, record trees as text and checked link by link, and a scratch directory that is the
// current directory of the fuzzing process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gedcom/gednode.h"

[[noreturn]] void fuzz_fail(const char* file, int line, const char* condition, const std::string& what);
#define PEDI_FUZZ_CHECK(condition, what)                                     \
  do {                                                                       \
    if (!(condition)) fuzz_fail(__FILE__, __LINE__, #condition, (what));     \
  } while (0)

// Reports
// Installs a handler that records every number and answers `answer`.
void fuzz_record_reports(int16_t answer = 1);
std::vector<int>& fuzz_reported();
// How many recorded numbers lie in [low, high].
size_t fuzz_count_reported(int low, int high);
std::string fuzz_numbers_text(const std::vector<int>& numbers);

// Trees
// "text(child|child(grandchild))", as the tests write trees.
std::string fuzz_tree_text(const GedNode* node);
// Checks every link and text of the tree below `root` (parents, texts inside their lines, the
// document-order walk forwards and back) and returns its number of nodes.
size_t fuzz_check_tree(GedNode* root);

// Files
// The fuzzing process's own scratch directory, made on the first call and removed when the
// process ends.
const std::string& fuzz_scratch_dir();
// Makes the scratch directory current for its lifetime (libFuzzer's own paths may be relative).
class InScratch {
 public:
  InScratch();
  ~InScratch();
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  std::string previous_;
};
// Removes every file of the scratch directory.
void fuzz_clear_scratch();
void fuzz_write_file(const std::string& name, const std::string& bytes);
// The file's bytes; `exists` tells whether it could be read.
std::string fuzz_read_file(const std::string& name, bool* exists = nullptr);
std::vector<std::string> fuzz_scratch_files();
// The shipped grammar, read from the source tree.
const std::string& fuzz_shipped_grammar();

// Input volumes: `bytes` cut at each kVolumeMark into the first file `name` and its further
// volumes NAME.G00, NAME.G01, ... (at most kMaxVolumes in all).
inline constexpr char kVolumeMark[] = "\n#VOLUME#\n";
inline constexpr int kMaxVolumes = 4;
std::vector<std::string> fuzz_write_volumes(const std::string& name, const std::string& bytes);
