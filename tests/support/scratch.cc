/*
 * Gives tests directories, streams and child processes of their own. A ScratchDir changes the
 * working directory of the whole process, so nested ones must end in reverse order for each to
 * restore the one before it. run_in_child collects a body's output and status, and
 * enter_small_tmpfs belongs inside such a body, since it changes the calling process's mounts.
 */
#include "tests/support/scratch.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

BytesStream::BytesStream(const std::string& bytes)
    : stream_(stream_open_bytes(bytes.data(), bytes.size())) {}
BytesStream::~BytesStream() { stream_close(stream_); }

ScratchDir::ScratchDir(const std::string& name) {
  previous_ = fs::current_path().string();
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string base = "scratch_" + name + "_" + std::to_string(::getpid());
  if (info != nullptr) base += std::string("_") + info->name();
  // A parameterized test's name holds a slash, as in "RoundTrips/zero", which would otherwise make
  // a nested directory.
  for (char& c : base) {
    if (c == '/') c = '_';
  }
  path_ = (fs::path(previous_) / base).string();
  fs::remove_all(path_);
  fs::create_directories(path_);
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(fs::path(path_) / name, std::ios::binary);
  out << bytes;
}

std::string ScratchDir::read(const std::string& name) const {
  return read_file((fs::path(path_) / name).string());
}

bool ScratchDir::exists(const std::string& name) const { return fs::exists(fs::path(path_) / name); }

std::vector<std::string> ScratchDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order, so sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
std::string slurp_fd(int fd) {
  std::string all;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  return all;
}
}  // namespace

bool enter_small_tmpfs(size_t bytes) {
  // A mount namespace of its own (in a user namespace when not privileged), whose mounts do
  // not propagate, so the tmpfs goes with the child.
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string here = std::filesystem::current_path().string();
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", here.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
  return ::chdir(here.c_str()) == 0;  // into the tmpfs that now lies over the directory
}

ChildRun run_in_child(const std::function<int()>& body) {
  // Output still buffered at the fork would be copied into the child and flushed into its captured
  // output too.
  std::fflush(nullptr);
  // The child writes into temporary files, so that a large output cannot block it on a pipe.
  FILE* outFile = std::tmpfile();
  FILE* errFile = std::tmpfile();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::fileno(outFile), STDOUT_FILENO);
    ::dup2(::fileno(errFile), STDERR_FILENO);
    int status = body();
    // exit flushes the child's stdio buffers into the temporary files; _exit would lose that
    // output.
    std::exit(status);
  }
  ChildRun run;
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // An exit with 77 gives 77, while death by signal 9 gives 128 + 9 = 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // Parent and child share one file offset, which the child's writes left at the end, so reading
  // without the rewind would find nothing.
  std::rewind(outFile);
  std::rewind(errFile);
  run.out = slurp_fd(::fileno(outFile));
  run.err = slurp_fd(::fileno(errFile));
  std::fclose(outFile);
  std::fclose(errFile);
  return run;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool corpus_present() { return fs::is_directory(PEDIROWS_CORPUS_DIR); }

std::string corpus_path(const std::string& name) {
  return (fs::path(PEDIROWS_CORPUS_DIR) / name).string();
}
