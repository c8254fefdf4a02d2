// Design note.
// 1. A fatal error ends a run by an exception: the harness's exit function throws it, and the
//    frames between (library code holding strings, pages and pools) unwind normally.
// 2. Memory handed out by platform_alloc, streams from stream_open and stream_open_files and
//    index file handles are counted by the wrappers below (the linker's --wrap turns every call
//    of the library into a call of __wrap_NAME). After each run whatever is still counted is
//    released, as the end of the process would release it, so the harness runs with leak
//    detection on and its memory and descriptors stay bounded however many runs are cut short.
//    Streams are closed first, which flushes "flat.out" exactly as the exit of the program
//    flushes it.
// 3. State that outlives a run by design is reset before the next: the output record, the
//    current pool. The driver's index is filled afresh by gedhash_open; its pointers into a
//    released run are never read. The action table is left alone: the driver registers its
//    nine actions again in every run, the table fills up to its 35 entries and refuses the
//    rest, and action_find keeps finding the first nine, which each run checks.
#include "fuzz/fuzz_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_set>

#include "converter/app_errors.h"
#include "converter/driver.h"
#include "converter/flat_record.h"
#include "fuzz/fuzz_support.h"
#include "gedcom/gederror.h"
#include "gedcom/grammar.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"
#include "platform/file_handle.h"
#include "platform/free_memory.h"
#include "platform/temp_name.h"

// The wrapped platform calls, by their mangled names (fuzz/CMakeLists.txt lists the same).
extern "C" {
void* __real__Z14platform_allocm(size_t size);
void __real__Z13platform_freePv(void* p);
ByteStream* __real__Z11stream_openPKcS0_(const char* path, const char* mode);
ByteStream* __real__Z17stream_open_filesPKPKcii(const char* const* paths, int count, int blocks);
int __real__Z12stream_closeP10ByteStream(ByteStream* s);
int __real__Z12file_open_rwPKc(const char* path);
int __real__Z18file_create_uniquePc(char* name);
int __real__Z10file_closei(int handle);
}

namespace {

std::unordered_set<void*> g_blocks;
std::unordered_set<ByteStream*> g_streams;
std::set<int> g_handles;

struct RunEnded {
  int status;
};

[[noreturn]] void end_run(int status) { throw RunEnded{status}; }

ConversionRun* g_run = nullptr;
Answer g_answer = Answer::kApplication;

int16_t harness_handler(int16_t number, GedNode* node) {
  g_run->reports.push_back(number);
  if (g_answer == Answer::kCarryOn) return number >= 500 ? 201 : 1;
  g_run->fatalNumber = number;
  int16_t answer = app_error_handler(number, node);  // ends the run through end_run when fatal
  g_run->fatalNumber = 0;
  return answer;
}

constexpr char kStdoutName[] = "stdout.txt";
constexpr size_t kLine = 256;
const char kHeader[] =
    "Cont RIN    Name                           S Brth Dte  Birth Place                    "
    "Dth Dte   Death Place                    Father                         Mother          "
    "               Spouse                         Surname         1st Name   Soundx \r\n";

// Standard output goes into a file of the scratch directory for the life of the process.
void capture_stdout() {
  static bool done = false;
  if (done) return;
  done = true;
  std::fflush(stdout);
  int fd = ::open((fuzz_scratch_dir() + "/" + kStdoutName).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  PEDI_FUZZ_CHECK(fd >= 0, "cannot capture standard output");
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

void empty_stdout() {
  std::fflush(stdout);
  PEDI_FUZZ_CHECK(::ftruncate(STDOUT_FILENO, 0) == 0, "cannot empty standard output");
  ::lseek(STDOUT_FILENO, 0, SEEK_SET);
}

std::string read_stdout() {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(STDOUT_FILENO, buffer, sizeof buffer, at)) > 0; at += n) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void remove_run_files() {
  for (const std::string& name : fuzz_scratch_files()) {
    if (name == kStdoutName) continue;
    if (name.rfind("GDH", 0) == 0) file_forget_at_exit(name.c_str());
    std::remove((fuzz_scratch_dir() + "/" + name).c_str());
  }
}

// Releases what the run left (design note 2).
void release_leftovers() {
  std::vector<ByteStream*> streams(g_streams.begin(), g_streams.end());
  for (ByteStream* s : streams) __real__Z12stream_closeP10ByteStream(s);
  g_streams.clear();
  for (int handle : g_handles) __real__Z10file_closei(handle);
  g_handles.clear();
  for (void* block : g_blocks) __real__Z13platform_freePv(block);
  g_blocks.clear();
  mempool_set_current(nullptr);
}

// The driver's registrations of all runs so far: the nine names first, in the driver's order,
// and found there however often they were registered again.
void check_action_table() {
  static const char* const kNames[] = {"expand",     "shrink",    "expand_spouse",
                                       "storeName",  "storeSex",  "storeDate",
                                       "storePlace", "writeRecord", "storexref"};
  const ActionTable* table = action_table();
  PEDI_FUZZ_CHECK(table->count >= 0 && table->count <= kMaxActions, "action count " + std::to_string(table->count));
  if (table->count == 0) return;
  PEDI_FUZZ_CHECK(table->count >= 9, "action count " + std::to_string(table->count));
  for (int i = 0; i < 9; ++i) {
    PEDI_FUZZ_CHECK(std::strcmp(table->entries[i].name, kNames[i]) == 0, table->entries[i].name);
    PEDI_FUZZ_CHECK(action_find(kNames[i]) == i, std::string("action_find ") + kNames[i]);
  }
}

}  // namespace

extern "C" {
void* __wrap__Z14platform_allocm(size_t size) {
  void* p = __real__Z14platform_allocm(size);
  if (p != nullptr) g_blocks.insert(p);
  return p;
}
void __wrap__Z13platform_freePv(void* p) {
  g_blocks.erase(p);
  __real__Z13platform_freePv(p);
}
ByteStream* __wrap__Z11stream_openPKcS0_(const char* path, const char* mode) {
  ByteStream* s = __real__Z11stream_openPKcS0_(path, mode);
  if (s != nullptr) g_streams.insert(s);
  return s;
}
ByteStream* __wrap__Z17stream_open_filesPKPKcii(const char* const* paths, int count, int blocks) {
  ByteStream* s = __real__Z17stream_open_filesPKPKcii(paths, count, blocks);
  if (s != nullptr) g_streams.insert(s);
  return s;
}
int __wrap__Z12stream_closeP10ByteStream(ByteStream* s) {
  g_streams.erase(s);
  return __real__Z12stream_closeP10ByteStream(s);
}
int __wrap__Z12file_open_rwPKc(const char* path) {
  int handle = __real__Z12file_open_rwPKc(path);
  if (handle != 0) g_handles.insert(handle);
  return handle;
}
int __wrap__Z18file_create_uniquePc(char* name) {
  int handle = __real__Z18file_create_uniquePc(name);
  if (handle != 0) g_handles.insert(handle);
  return handle;
}
int __wrap__Z10file_closei(int handle) {
  g_handles.erase(handle);
  return __real__Z10file_closei(handle);
}
}

ConversionRun fuzz_convert(const std::string& gedcom, const std::string& grammar, Answer answer) {
  InScratch here;
  capture_stdout();
  remove_run_files();
  fuzz_write_file("pedirows.grm", grammar);
  fuzz_write_volumes("input.ged", gedcom);
  empty_stdout();
  // The wrappers must see the library's calls, or nothing would be released (design note 2).
  void* probe = platform_alloc(8);
  PEDI_FUZZ_CHECK(g_blocks.count(probe) == 1, "platform_alloc is not wrapped: check the mangled names");
  platform_free(probe);
  PEDI_FUZZ_CHECK(g_blocks.empty() && g_streams.empty() && g_handles.empty(), "leftovers before a run");

  ConversionRun run;
  g_run = &run;
  g_answer = answer;
  flat_record().writeLines(nullptr);  // empties the record a run cut short may have filled
  mempool_set_current(nullptr);
  ged_set_error_handler(harness_handler);
  app_set_exit(end_run);
  try {
    run.status = driver_convert("input.ged", "17");
    run.completed = true;
    run.fatalNumber = 0;
  } catch (const RunEnded& ended) {
    run.status = ended.status;
  }
  ged_set_error_handler(nullptr);
  app_set_exit(nullptr);
  g_run = nullptr;
  check_action_table();
  for (const std::string& name : fuzz_scratch_files()) {
    if (name.rfind("GDH", 0) == 0) run.indexFiles.push_back(name);
  }
  release_leftovers();
  run.out = read_stdout();
  run.flat = fuzz_read_file("flat.out", &run.flatExists);
  remove_run_files();
  return run;
}

void fuzz_check_run(const ConversionRun& run, Answer answer) {
  const std::string reports = "reports " + fuzz_numbers_text(run.reports);
  if (run.completed) {
    PEDI_FUZZ_CHECK(run.out.empty(), "a completed run wrote " + run.out);
    PEDI_FUZZ_CHECK(run.indexFiles.empty(), "a completed run left " + run.indexFiles.front());
    if (answer == Answer::kApplication) {
      PEDI_FUZZ_CHECK(run.status == 0, "status " + std::to_string(run.status) + ", " + reports);
      PEDI_FUZZ_CHECK(run.flatExists, "a completed run without flat.out");
    } else {
      PEDI_FUZZ_CHECK(run.status == 0 || run.status == kFatalStatus, "status " + std::to_string(run.status));
    }
  } else {
    PEDI_FUZZ_CHECK(run.status == kFatalStatus, "ended with " + std::to_string(run.status));
    std::string message;
    if (run.fatalNumber != 0) {
      char text[80];
      app_error_message(static_cast<int16_t>(run.fatalNumber), text);
      PEDI_FUZZ_CHECK(text[0] != '\0', "ended by " + std::to_string(run.fatalNumber) + ", which is ignored");
      PEDI_FUZZ_CHECK(answer == Answer::kApplication && run.reports.back() == run.fatalNumber, reports);
      message = text;
    } else {
      PEDI_FUZZ_CHECK(run.out == "Error in shrink().\n" || run.out == "gedhash_delete error\n" ||
                          run.out == "Error in expand_spouse().\n",
                      "ended with the message " + run.out);
      message = run.out.substr(0, run.out.size() - 1);
    }
    PEDI_FUZZ_CHECK(run.out == message + "\n", "wrote " + run.out + " for " + message);
  }
  if (answer == Answer::kApplication) {
    // Every number before the one that ended the run is one the handler ignores.
    const size_t ignored = run.reports.size() - (run.fatalNumber != 0 ? 1 : 0);
    for (size_t i = 0; i < ignored; ++i) {
      char text[80];
      app_error_message(static_cast<int16_t>(run.reports[i]), text);
      PEDI_FUZZ_CHECK(text[0] == '\0', "the run went on after " + std::to_string(run.reports[i]));
    }
  }
  if (!run.flatExists) return;
  PEDI_FUZZ_CHECK(run.flat.size() % kLine == 0, "flat.out of " + std::to_string(run.flat.size()) + " bytes");
  PEDI_FUZZ_CHECK(run.flat.compare(0, kLine, kHeader) == 0, "flat.out begins without the header");
  for (size_t at = 0; at < run.flat.size(); at += kLine) {
    const std::string line = run.flat.substr(at, kLine);
    PEDI_FUZZ_CHECK(line.compare(kLine - 2, 2, "\r\n") == 0 && line.find_first_of("\r\n") == kLine - 2,
                    "line " + std::to_string(at / kLine) + " of flat.out: " + line);
  }
}
