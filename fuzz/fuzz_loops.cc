// The one record loop against the loop over worker processes: each input is converted as the
// program converts it (driver_run with the application's own handler and exit, the shipped
// grammar in the current directory, control number 17), in a child process per run, once with
// PEDIROWS_THREADS=1 and once with 2 or 3 workers. The runs must end the same way (exit status,
// no signal), write the same standard output, standard error and "flat.out" bytes, and leave
// the same files behind; a sanitizer report in a child or in one of its workers is a crash too.
//
// A child ends through the exit of the run; what the run registered to happen at exit (flushing
// its streams, removing its index file) happens, then the child hands its coverage counters to
// the fuzzing process and ends at once, so that neither libFuzzer's exit callback nor the
// fuzzing process's own at-exit work runs in it. `exit` is wrapped at link time to learn the
// status the run ended with, and the counters' start-up call to learn where they are.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "converter/driver.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

// libFuzzer's inline coverage counters, as the instrumented code hands them to it at start-up
// (the call is wrapped at link time to learn where they are).
extern "C" void __real___sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" [[noreturn]] void __real_exit(int status);

namespace {

// Inputs longer than this are passed over: every input costs two whole runs and their forks.
constexpr size_t kMaxInput = 16384;
// The workers of the second run: 2 for an input of even length, 3 for an odd one.
constexpr const char* kWorkerCounts[] = {"2", "3"};

// Shared between the fuzzing process and its children.
struct Shared {
  volatile int sanitizerDied;  // a child or one of its workers died of a sanitizer report
  uint8_t counters[1];         // the child's coverage counters at its end (really longer)
};
Shared* g_shared = nullptr;
struct Counters {
  uint8_t* start;
  size_t count;
};
Counters g_counters[16];
size_t g_moduleCount = 0;
size_t g_counterCount = 0;  // of all modules
bool g_inChild = false;
int g_exitStatus = 0;

struct Run {
  bool signalled = false;
  int status = 0;  // exit status, or the signal's number
  std::string out;
  std::string err;
  bool flatExists = false;
  std::string flat;
  std::vector<std::string> left;  // files left in the run's directory, random parts masked
};

std::string read_all(const fs::path& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr) *exists = in.is_open();
  std::ostringstream all;
  if (in.is_open()) all << in.rdbuf();
  return all.str();
}

void make_shared() {
  if (g_shared != nullptr) return;
  void* area = ::mmap(nullptr, sizeof(Shared) + g_counterCount, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  PEDI_FUZZ_CHECK(area != MAP_FAILED, std::string("mmap: ") + std::strerror(errno));
  g_shared = static_cast<Shared*>(area);
}

// Keeps, for each counter, the larger of the fuzzing process's and the child's: into the
// process's own counters when `intoOwn`, else into the shared copy.
void merge_counters(bool intoOwn) {
  uint8_t* shared = g_shared->counters;
  for (size_t m = 0; m < g_moduleCount; ++m) {
    uint8_t* own = g_counters[m].start;
    for (size_t i = 0; i < g_counters[m].count; ++i, ++shared) {
      uint8_t& to = intoOwn ? own[i] : *shared;
      to = std::max(own[i], *shared);
    }
  }
}

void child_sanitizer_died() { g_shared->sanitizerDied = 1; }

// Runs last of what the run registered: the run's own at-exit work has been done.
void child_at_exit() {
  merge_counters(false);
  std::fflush(nullptr);
  ::_exit(g_exitStatus);
}

[[noreturn]] void child_run(const fs::path& dir, const char* threads) {
  g_inChild = true;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The counters as the fork server left them belong to no run.
  for (size_t m = 0; m < g_moduleCount; ++m) std::memset(g_counters[m].start, 0, g_counters[m].count);
  __sanitizer_set_death_callback(child_sanitizer_died);
  const fs::path runDir = dir / "run";
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || ::chdir(runDir.c_str()) != 0 || ::dup2(in, 0) < 0 ||
      ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    ::_exit(240);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  ::setenv("PEDIROWS_THREADS", threads, 1);
  std::atexit(child_at_exit);
  char program[] = "pedirows";
  char input[] = "input.ged";
  char control[] = "17";
  char* argv[] = {program, input, control, nullptr};
  std::exit(driver_run(3, argv));
}

// "GDH1a2b3c" -> "GDH******": the names of temporary files differ from run to run.
std::string masked(std::string name) {
  if (name.size() > 3 && (name.rfind("GDH", 0) == 0 || name.rfind("GDS", 0) == 0)) {
    std::fill(name.begin() + 3, name.end(), '*');
  }
  return name;
}

// The fork server: made at the first input, while the fuzzing process is still small, it forks
// the child of every run (a fork costs with the size of the process forked, and the fuzzing
// process grows with its corpus). It reads the number of workers, one digit, and answers the
// child's wait status.
int g_toServer = -1;
int g_fromServer = -1;

[[noreturn]] void serve(int requests, int replies) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) {
    char threads[2] = {};
    ssize_t got;
    do {
      got = ::read(requests, threads, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) ::_exit(0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(requests);
      ::close(replies);
      child_run(fuzz_scratch_dir(), threads);
    }
    int wstatus = -1;
    if (child > 0) {
      while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
      }
    }
    if (::write(replies, &wstatus, sizeof wstatus) != sizeof wstatus) ::_exit(0);
  }
}

void start_server() {
  if (g_toServer >= 0) return;
  int requests[2];
  int replies[2];
  PEDI_FUZZ_CHECK(::pipe2(requests, O_CLOEXEC) == 0 && ::pipe2(replies, O_CLOEXEC) == 0,
                  std::string("pipe: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t server = ::fork();
  PEDI_FUZZ_CHECK(server >= 0, std::string("fork: ") + std::strerror(errno));
  if (server == 0) {
    ::close(requests[1]);
    ::close(replies[0]);
    serve(requests[0], replies[1]);
  }
  ::close(requests[0]);
  ::close(replies[1]);
  g_toServer = requests[1];
  g_fromServer = replies[0];
}

// The wait status of a child that ran the conversion with `threads` workers.
int run_child(const char* threads) {
  PEDI_FUZZ_CHECK(::write(g_toServer, threads, 1) == 1, "the fork server is gone");
  int wstatus = -1;
  ssize_t got;
  do {
    got = ::read(g_fromServer, &wstatus, sizeof wstatus);
  } while (got < 0 && errno == EINTR);
  PEDI_FUZZ_CHECK(got == sizeof wstatus && wstatus != -1, "the fork server could not fork");
  return wstatus;
}

Run convert(const std::string& gedcom, const char* threads) {
  const fs::path dir = fuzz_scratch_dir();
  fuzz_clear_scratch();
  const fs::path runDir = dir / "run";
  fs::create_directory(runDir);
  {
    std::ofstream grammar(runDir / "pedirows.grm", std::ios::binary);
    grammar << fuzz_shipped_grammar();
    std::ofstream input(runDir / "input.ged", std::ios::binary);
    input.write(gedcom.data(), static_cast<std::streamsize>(gedcom.size()));
    PEDI_FUZZ_CHECK(grammar.good() && input.good(), "cannot write the run's files");
  }
  g_shared->sanitizerDied = 0;
  std::memset(g_shared->counters, 0, g_counterCount);
  const int wstatus = run_child(threads);
  merge_counters(true);

  Run run;
  run.out = read_all(dir / "stdout");
  run.err = read_all(dir / "stderr");
  if (g_shared->sanitizerDied) {
    std::fprintf(stderr, "PEDIROWS_THREADS=%s: the run died of a sanitizer report:\n%s\n", threads,
                 run.err.c_str());
    std::fflush(stderr);
    std::abort();
  }
  run.signalled = WIFSIGNALED(wstatus);
  run.status = run.signalled ? WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
  run.flat = read_all(runDir / "flat.out", &run.flatExists);
  for (const auto& entry : fs::directory_iterator(runDir)) {
    const std::string name = entry.path().filename();
    if (name != "pedirows.grm" && name != "input.ged" && name != "flat.out") {
      run.left.push_back(masked(name));
    }
  }
  std::sort(run.left.begin(), run.left.end());
  return run;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

std::string ending(const Run& run) {
  return (run.signalled ? "signal " : "status ") + std::to_string(run.status);
}

// The first place where two texts differ, with a little of each around it.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + " (sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ")\n  one loop: " + a.substr(from, 120) +
         "\n  workers:  " + b.substr(from, 120);
}

void check_same(const Run& one, const Run& many, const char* threads) {
  const std::string with = std::string(" with PEDIROWS_THREADS=") + threads;
  PEDI_FUZZ_CHECK(!one.signalled, "the one loop ended by " + ending(one));
  PEDI_FUZZ_CHECK(!many.signalled, "the workers ended by " + ending(many) + with);
  PEDI_FUZZ_CHECK(one.status == many.status,
                  "the one loop ended with " + ending(one) + ", the workers" + with + " with " +
                      ending(many) + "\n  stderr: " + one.err + "\n  stderr: " + many.err);
  PEDI_FUZZ_CHECK(one.out == many.out, "standard output differs" + with + " " +
                                           first_difference(one.out, many.out));
  PEDI_FUZZ_CHECK(one.err == many.err, "standard error differs" + with + " " +
                                           first_difference(one.err, many.err));
  PEDI_FUZZ_CHECK(one.flatExists == many.flatExists, "flat.out made by only one loop" + with);
  PEDI_FUZZ_CHECK(one.flat == many.flat, "flat.out differs" + with + " " +
                                             first_difference(one.flat, many.flat));
  PEDI_FUZZ_CHECK(one.left == many.left, "files left: one loop '" + joined(one.left) +
                                             "', workers '" + joined(many.left) + "'" + with);
}

}  // namespace

// The run's own exits (std::exit and the application's default exit function) come through
// here; in the fuzzing process itself nothing changes.
extern "C" void __wrap___sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop) {
  if (g_moduleCount < std::size(g_counters) && start < stop) {
    const size_t count = static_cast<size_t>(stop - start);
    g_counters[g_moduleCount++] = {start, count};
    g_counterCount += count;
  }
  __real___sanitizer_cov_8bit_counters_init(start, stop);
}

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (g_inChild) g_exitStatus = status;
  __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  make_shared();
  fuzz_scratch_dir();
  start_server();
  const std::string gedcom(reinterpret_cast<const char*>(data), size);
  const Run one = convert(gedcom, "1");
  const char* threads = kWorkerCounts[size % 2];
  check_same(one, convert(gedcom, threads), threads);
  return 0;
}
