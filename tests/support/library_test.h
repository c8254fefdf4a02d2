// tests/support/library_test.h
// What the library's tests share: a fixture with a fresh current pool and a handler that records
// every number reported, streams over bytes that close themselves, scratch directories, and
// runs in a child process for code that ends the process.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gedcom/gednode.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"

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

// A read stream over a copy of the bytes, closed when it goes out of scope.
class BytesStream {
 public:
  explicit BytesStream(const std::string& bytes);
  ~BytesStream();
  BytesStream(const BytesStream&) = delete;
  BytesStream& operator=(const BytesStream&) = delete;
  ByteStream* get() const { return stream_; }

 private:
  ByteStream* stream_;
};

// A fresh empty directory under the test's working directory, made the current directory for
// its lifetime and removed with everything in it afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` into the file `name` inside the directory.
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> files() const;

 private:
  std::string path_;
  std::string previous_;
};

// What a child process did: its exit status (or 128 + signal), standard output and error.
struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs `body` in a forked child; its return value becomes the exit status unless it exits first.
ChildRun run_in_child(const std::function<int()>& body);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// The tree below and including `node` as "text(child|child(grandchild))".
std::string tree_text(const GedNode* node);
// True when the folder of real GEDCOM files is beside the checkout.
bool corpus_present();
std::string corpus_path(const std::string& name);
