// tests/support/scratch.h
// What every test binary may share, the platform layer's included: streams over bytes that close
// themselves, scratch directories, runs in a child process for code that ends the process, and
// the files of the corpus beside the checkout.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/byte_stream.h"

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
// Exit status of a child that could not set up what its test needs; the test is skipped.
inline constexpr int kChildCannot = 77;
// In a child (run_in_child): mounts a tmpfs of `bytes` over the current directory, seen by this
// process alone, and enters it. False when the system allows no such mount (no privilege).
bool enter_small_tmpfs(size_t bytes);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// True when the folder of real GEDCOM files is beside the checkout.
bool corpus_present();
std::string corpus_path(const std::string& name);
