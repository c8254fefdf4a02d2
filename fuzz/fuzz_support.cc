/*
 * Holds the state and helpers that the fuzz targets share. Once the recording handler is
 * installed, the library's error reports go into one process-wide list, which a target empties or
 * shortens between runs. Trees are turned into text or checked with loops that climb back by the
 * parent links, so depth costs no stack. The scratch file helpers resolve names against one
 * directory, created on first use, and a failed check aborts the process.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gedcom/gederror.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> g_reported;
int16_t g_answer = 1;

int16_t recording_handler(int16_t number, GedNode*) {
  g_reported.push_back(number);
  return g_answer;
}

std::string g_scratch;
constexpr size_t kBackwardChecks = 4000;

void remove_scratch() {
  if (g_scratch.empty()) return;
  std::error_code ec;
  fs::remove_all(g_scratch, ec);
}

// The next node in document order below `root`, without recursion: trees may be 32767 deep.
const GedNode* next_below(const GedNode* node, const GedNode* root) {
  // Climbing stops at `root`, whose own siblings are therefore not visited.
  if (node->firstChild != nullptr) return node->firstChild;
  while (node != root) {
    if (node->nextSibling != nullptr) return node->nextSibling;
    node = node->parent;
  }
  return nullptr;
}

}  // namespace

void fuzz_fail(const char* file, int line, const char* condition, const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Leaves the numbers already recorded in place; a caller that wants a fresh list clears
// fuzz_reported() itself.
void fuzz_record_reports(int16_t answer) {
  g_answer = answer;
  ged_set_error_handler(recording_handler);
}

std::vector<int>& fuzz_reported() { return g_reported; }

size_t fuzz_count_reported(int low, int high) {
  size_t n = 0;
  for (int number : g_reported) n += number >= low && number <= high;
  return n;
}

// Each number is followed by a blank, and only the first 40 are written: 41 numbers end in "...
// (41)".
std::string fuzz_numbers_text(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size() && i < 40; ++i) text += std::to_string(numbers[i]) + " ";
  if (numbers.size() > 40) text += "... (" + std::to_string(numbers.size()) + ")";
  return text;
}

// For A with children B and C, and D below C, this gives "A(B|C(D))": after D the inner loop
// closes the lists of C and A, arrives back at `node` and returns. Siblings of `node` itself are
// left out.
std::string fuzz_tree_text(const GedNode* node) {
  if (node == nullptr) return "";
  std::string text;
  const GedNode* n = node;
  for (;;) {
    text += n->text != nullptr ? n->text : "";
    if (n->firstChild != nullptr) {
      text += "(";
      n = n->firstChild;
      continue;
    }
    // Close every subtree that ends here, then go on with the next sibling.
    while (n != node && n->nextSibling == nullptr) {
      n = n->parent;
      text += ")";
    }
    if (n == node) return text;
    text += "|";
    n = n->nextSibling;
  }
}

size_t fuzz_check_tree(GedNode* root) {
  PEDI_FUZZ_CHECK(root != nullptr, "no root");
  PEDI_FUZZ_CHECK(root->parent == nullptr, "a record root has a parent");
  size_t count = 0;
  GedNode* previous = nullptr;
  for (const GedNode* c = root; c != nullptr; c = next_below(c, root)) {
    auto* n = const_cast<GedNode*>(c);
    ++count;
    PEDI_FUZZ_CHECK(n->text != nullptr, "a node without text");
    size_t length = std::strlen(n->text);
    // The field stops at 65535, so a text of 70000 bytes must carry 65535.
    PEDI_FUZZ_CHECK(n->textLength == (length < 65535 ? length : 65535),
                    "textLength " + std::to_string(n->textLength) + " for " + std::to_string(length));
    PEDI_FUZZ_CHECK(std::strpbrk(n->text, "\r\n") == nullptr, "a line end inside a text");
    const char* tag = gednode_tag(n);
    const char* value = gednode_value(n);
    PEDI_FUZZ_CHECK(tag >= n->text && tag <= n->text + length, "tag outside the text");
    PEDI_FUZZ_CHECK(value >= tag && value <= n->text + length, "value outside the text");
    const char* xref = gednode_xref(n);
    PEDI_FUZZ_CHECK(xref == nullptr || (xref >= n->text && xref < tag), "identifier outside");
    // The children's parent links are checked before next_below goes down to them, since its climb
    // back relies on those links.
    for (GedNode* child = n->firstChild; child != nullptr; child = child->nextSibling) {
      PEDI_FUZZ_CHECK(child->parent == n, "a child whose parent is another node");
    }
    // The library's own walk agrees with this one, both ways (backwards a step costs a walk
    // along the siblings, so only the first nodes of a wide record are taken back).
    if (previous != nullptr) {
      PEDI_FUZZ_CHECK(gednode_next(previous) == n, "gednode_next skips or repeats a node");
      PEDI_FUZZ_CHECK(count > kBackwardChecks || gednode_previous(n) == previous,
                      "gednode_previous is not its inverse");
    }
    previous = n;
  }
  // The root is not null, so the loop ran at least once and `previous` is the last node it
  // reached.
  PEDI_FUZZ_CHECK(gednode_next(previous) == nullptr, "gednode_next goes past the record");
  size_t visited = 0;
  auto visit = [](int, GedNode*, void* counter, void*) {
    ++*static_cast<size_t*>(counter);
    return 1;
  };
  gednode_walk(root, 0, visit, &visited, nullptr, false);
  PEDI_FUZZ_CHECK(visited == count, "gednode_walk visits " + std::to_string(visited) + " of " +
                                        std::to_string(count));
  return count;
}

const std::string& fuzz_scratch_dir() {
  if (!g_scratch.empty()) return g_scratch;
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/pedirows-fuzz-XXXXXX";
  // mkdtemp replaces the six X's in place, so `pattern` holds the real name afterwards. g_scratch
  // takes it only on success, because a non-empty g_scratch means that the directory has been
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_scratch = pattern;
  std::atexit(remove_scratch);
  return g_scratch;
}

// previous_ is initialized before the body changes the directory, so it holds the one to return
// to.
InScratch::InScratch() : previous_(fs::current_path().string()) { fs::current_path(fuzz_scratch_dir()); }
InScratch::~InScratch() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

void fuzz_clear_scratch() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fuzz_scratch_dir(), ec)) fs::remove_all(entry.path(), ec);
}

void fuzz_write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(fs::path(fuzz_scratch_dir()) / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  PEDI_FUZZ_CHECK(out.good(), "cannot write " + name);
}

std::string fuzz_read_file(const std::string& name, bool* exists) {
  std::ifstream in(fs::path(fuzz_scratch_dir()) / name, std::ios::binary);
  if (exists != nullptr) *exists = in.is_open();
  std::ostringstream all;
  // Inserting an empty file's buffer sets failbit on `all`, yet str() still gives the empty
  // string; `exists` is what tells that file from a missing one.
  if (in.is_open()) all << in.rdbuf();
  return all.str();
}

std::vector<std::string> fuzz_scratch_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fuzz_scratch_dir(), ec)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

const std::string& fuzz_shipped_grammar() {
  static const std::string grammar = [] {
    std::ifstream in(std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }();
  PEDI_FUZZ_CHECK(!grammar.empty(), std::string("no grammar at ") + PEDIROWS_SOURCE_DIR);
  return grammar;
}

std::vector<std::string> fuzz_write_volumes(const std::string& name, const std::string& bytes) {
  std::vector<std::string> names;
  const std::string mark = kVolumeMark;
  const std::string stem = name.substr(0, name.rfind('.'));
  size_t from = 0;
  for (int volume = -1; volume < kMaxVolumes - 1; ++volume) {
    size_t at = bytes.find(mark, from);
    bool last = at == std::string::npos || volume == kMaxVolumes - 2;
    std::string part = bytes.substr(from, last ? std::string::npos : at - from);
    char extension[8];
    std::snprintf(extension, sizeof extension, ".G%02d", volume);
    names.push_back(volume < 0 ? name : stem + extension);
    fuzz_write_file(names.back(), part);
    if (last) break;
    from = at + mark.size();
  }
  return names;
}
