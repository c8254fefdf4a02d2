// The program when the world around it fails or changes: an output that cannot be written, a
// signal in the middle of a run, an input that is not a regular file or that shrinks while it is
// converted, a second run in the same directory, a path longer than the program keeps. The built
// program runs as a user runs it; a run that needs a hook inside it runs the driver in a child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/gedcom_generator.h"
#include "converter/driver.h"
#include "converter/family_actions.h"
#include "converter/flat_record.h"
#include "gedcom/grammar.h"
#include "tests/support/library_test.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(PEDIROWS_BINARY_DIR) + "/converter/pedirows";
const std::string kGrammar = std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm";
constexpr size_t kLine = 256;
constexpr char kIoMessage[] = "GEDCOM ERROR:  IO Error Number 109 has  occurred\n";
constexpr char kOpenMessage[] = "GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\n";
// A run the tests stop early: large enough that it is still going when flat.out has its first
// 64 KiB and the index has spilled to its file.
constexpr int64_t kLargeRun = 100000;

// `count` individuals without families: nothing is fetched, and the index stays in memory.
std::string people(int count) {
  std::string ged = "0 HEAD\n";
  for (int i = 1; i <= count; ++i) {
    ged += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given" + std::to_string(i) + " /Family/\n";
  }
  return ged + "0 TRLR\n";
}

// Resets the signals a test harness may have set aside, so the program meets them as a shell
// in the foreground would give them.
void default_signals() {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(number, SIG_DFL);
}

// `pedirows args...` in the current directory, started and not waited for; its standard output
// and error go to the files "run.out" and "run.err" of the directory.
pid_t start(const std::vector<std::string>& args, const std::function<void()>& prepare = [] {}) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    default_signals();
    prepare();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for the run; its status as a shell gives it (128 + the signal that ended it).
int finish(pid_t pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

ChildRun run(const ScratchDir& dir, const std::vector<std::string>& args,
             const std::function<void()>& prepare = [] {}) {
  ChildRun r;
  r.status = finish(start(args, prepare));
  r.out = dir.read("run.out");
  r.err = dir.read("run.err");
  return r;
}

std::vector<std::string> index_files(const ScratchDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.files()) {
    if (name.rfind("GDH", 0) == 0) found.push_back(name);
  }
  return found;
}

int64_t size_of(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits until the run `pid` has spilled its index and written 64 KiB of flat.out; false if it
// ended first.
bool wait_mid_run(pid_t pid, const ScratchDir& dir) {
  for (;;) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
    if (size_of("flat.out") >= 65536 && !index_files(dir).empty()) return true;
    ::usleep(1000);
  }
}

class Environment : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    large_ = new std::string(gedgen_text(kLargeRun));
  }
  static void TearDownTestSuite() {
    delete large_;
    large_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(fs::exists(kProgram)) << kProgram; }
  static void prepare(const ScratchDir& dir, const std::string& gedcom) {
    dir.write("in.ged", gedcom);
    dir.write("pedirows.grm", read_file(kGrammar));
  }
  static std::string* large_;
};
std::string* Environment::large_ = nullptr;

TEST_F(Environment, AFullDeviceEndsTheRunWithTheIoMessageAndItsReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir("full");
  prepare(dir, people(300));
  fs::create_symlink("/dev/full", "flat.out");
  ChildRun r = run(dir, {"in.ged", "1"});
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(kIoMessage, r.out);
  EXPECT_EQ("pedirows: cannot write flat.out: No space left on device; it holds the whole lines "
            "written before\n",
            r.err);
  EXPECT_TRUE(fs::is_symlink("flat.out"));
}

// The file-size limit, its signal ignored: the write that crosses it is cut short (EFBIG), and
// flat.out is cut back to the last whole line before it. With the signal as it comes, the run
// ends by it at the next write, says so, and cuts the part of a line the limit let through.
// With one record loop and with workers (whose lines the parent appends to flat.out).
TEST_F(Environment, AFileSizeLimitLeavesWholeLinesOrEndsByItsSignal) {
  ScratchDir dir("limit");
  prepare(dir, people(300));
  ChildRun clean = run(dir, {"in.ged", "1"});
  ASSERT_EQ(0, clean.status) << clean.out << clean.err;
  const std::string cleanFlat = dir.read("flat.out");
  ASSERT_EQ(301 * kLine, cleanFlat.size());
  for (const char* threads : {"1", "3"}) {
    auto limited = [threads](bool ignore) {
      return [ignore, threads] {
        ::setenv("PEDIROWS_THREADS", threads, 1);
        if (ignore) ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {70000, 70000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      };
    };
    ChildRun cut = run(dir, {"in.ged", "1"}, limited(true));
    EXPECT_EQ(255, cut.status) << threads;
    EXPECT_EQ(kIoMessage, cut.out) << threads;
    EXPECT_EQ("pedirows: cannot write flat.out: File too large; it holds the whole lines written "
              "before\n",
              cut.err) << threads;
    EXPECT_EQ(cleanFlat.substr(0, 70000 / kLine * kLine), dir.read("flat.out")) << threads;

    ChildRun signalled = run(dir, {"in.ged", "1"}, limited(false));
    EXPECT_EQ(128 + SIGXFSZ, signalled.status) << threads;
    EXPECT_EQ("", signalled.out) << threads;
    EXPECT_EQ("pedirows: the conversion was interrupted by SIGXFSZ (the file-size limit was "
              "reached); flat.out is incomplete\n",
              signalled.err) << threads;
    EXPECT_EQ(cleanFlat.substr(0, 70000 / kLine * kLine), dir.read("flat.out")) << threads;
  }
}

// Each signal that stops a run removes the index file, says so once, and ends the process by
// the same signal.
TEST_F(Environment, ASignalMidRunRemovesTheIndexFileAndEndsByTheSameSignal) {
  ScratchDir dir("signals");
  prepare(dir, *large_);
  for (const char* threads : {"1", "4"}) {
    for (auto [number, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                                std::pair{SIGHUP, "SIGHUP"}}) {
      const std::string label = std::string(name) + " threads " + threads;
      std::remove("flat.out");  // so that only this run's output counts below
      pid_t pid = start({"in.ged", "1"}, [threads] { ::setenv("PEDIROWS_THREADS", threads, 1); });
      ASSERT_TRUE(wait_mid_run(pid, dir)) << label << ": the run ended before the signal";
      ::kill(pid, number);
      EXPECT_EQ(128 + number, finish(pid)) << label;
      EXPECT_EQ("pedirows: the conversion was interrupted by " + std::string(name) +
                    "; flat.out is incomplete\n",
                dir.read("run.err")) << label;
      EXPECT_EQ("", dir.read("run.out")) << label;
      EXPECT_TRUE(index_files(dir).empty()) << label;
      const int64_t size = size_of("flat.out");
      EXPECT_EQ(0, size % static_cast<int64_t>(kLine)) << label;
      ::usleep(100000);  // a worker left running would write on
      EXPECT_EQ(size, size_of("flat.out")) << label;
      for (const std::string& file : dir.files()) EXPECT_NE(0u, file.rfind("GDS", 0)) << label;
    }
  }
}

// A second run where one is writing flat.out is refused before it touches the file; once the
// first has ended, the directory is free again.
TEST_F(Environment, ASecondRunInTheDirectoryIsRefusedWhileTheFirstWrites) {
  ScratchDir dir("tworuns");
  prepare(dir, *large_);
  dir.write("small.ged", people(3));
  pid_t first = start({"in.ged", "1"});
  ASSERT_TRUE(wait_mid_run(first, dir));
  const int64_t before = size_of("flat.out");
  ChildRun second = run(dir, {"small.ged", "2"});
  EXPECT_GE(size_of("flat.out"), before);  // not emptied
  ::kill(first, SIGTERM);
  EXPECT_EQ(128 + SIGTERM, finish(first));
  EXPECT_EQ(255, second.status);
  EXPECT_EQ(kOpenMessage, second.out);
  EXPECT_EQ("pedirows: another conversion is writing flat.out in this directory; run this one "
            "when it has ended, or in another directory\n",
            second.err);
  const std::string flat = dir.read("flat.out");
  ASSERT_EQ(0u, flat.size() % kLine);
  EXPECT_EQ(std::string::npos, flat.find("Family, Given1 ")) << "the second run's line";

  ChildRun third = run(dir, {"small.ged", "2"});
  EXPECT_EQ(0, third.status) << third.out << third.err;
  EXPECT_EQ(4 * kLine, dir.read("flat.out").size());
}

// The lock is taken before the scan: while another process holds it, a run is refused before it
// reads its input (a missing one would be "cannot open"), and flat.out stays as it was.
TEST_F(Environment, ARunIsRefusedBeforeItsScanWhileTheDirectoryIsLocked) {
  ScratchDir dir("lockedscan");
  dir.write("pedirows.grm", read_file(kGrammar));
  dir.write("flat.out", "the first run's lines");
  const int held = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
  ChildRun r = run(dir, {"missing.ged", "1"});
  ::close(held);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(kOpenMessage, r.out);
  EXPECT_EQ(0u, r.err.rfind("pedirows: another conversion is writing flat.out", 0)) << r.err;
  EXPECT_EQ("the first run's lines", dir.read("flat.out"));
}

// A directory that cannot be opened to be locked (write and search rights only): the run says
// it goes on unguarded. The superuser reads every directory, so it runs the program as nobody.
TEST_F(Environment, ADirectoryThatCannotBeLockedIsSaid) {
  constexpr uid_t kNobody = 65534;
  ScratchDir dir("unlockable");
  prepare(dir, people(2));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, ::chown(".", kNobody, kNobody));
  }
  ASSERT_EQ(0, ::chmod(".", 0300));
  ChildRun r = run(dir, {"in.ged", "1"}, [root] {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
  });
  ::chmod(".", 0700);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("pedirows: cannot make sure that no other conversion writes flat.out in this "
            "directory (it cannot be locked: Permission denied); this one goes on\n",
            r.err);
  EXPECT_EQ(3 * kLine, dir.read("flat.out").size());
}

// Inputs that cannot be read twice are refused at once, before the scan and before flat.out is
// made. The alarm ends a run that would hang.
TEST_F(Environment, AnInputThatIsNotARegularFileIsRefusedAtOnce) {
  ScratchDir dir("kinds");
  dir.write("pedirows.grm", read_file(kGrammar));
  ASSERT_EQ(0, ::mkfifo("pipe.ged", 0600));
  struct Kind { const char* path; const char* says; };
  for (Kind k : {Kind{"pipe.ged", "pipe.ged is a FIFO"},
                 Kind{"/dev/zero", "/dev/zero is a character device"},
                 Kind{".", ". is a directory"}}) {
    ChildRun r = run(dir, {k.path, "1"}, [] { ::alarm(10); });
    EXPECT_EQ(255, r.status) << k.path;
    EXPECT_EQ(kOpenMessage, r.out) << k.path;
    EXPECT_EQ("pedirows: " + std::string(k.says) + "; it is read twice, so it must be a regular file\n",
              r.err);
    EXPECT_FALSE(dir.exists("flat.out")) << k.path;
  }
}

// The same for a volume the scan goes on into and for the grammar: refused at their open, never
// waited for or read without end.
TEST_F(Environment, AVolumeOrGrammarThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case { const char* file; const char* target; const char* says; };
  for (Case c : {Case{"in.G00", nullptr,
                      "no \"0 TRLR\" line was found in in.ged, and in.G00 is a FIFO"},
                 Case{"in.G00", "/dev/zero",
                      "no \"0 TRLR\" line was found in in.ged, and in.G00 is a character device"},
                 Case{"pedirows.grm", nullptr, "pedirows.grm is a FIFO"},
                 Case{"pedirows.grm", "/dev/zero", "pedirows.grm is a character device"}}) {
    ScratchDir dir("volumekinds");
    const bool volume = std::string(c.file) == "in.G00";
    // Without a trailer, the scan goes on into the volume.
    prepare(dir, std::string("0 HEAD\n1 CHAR ASCII\n0 @I1@ INDI\n1 NAME A /B/\n") +
                     (volume ? "" : "0 TRLR\n"));
    fs::remove(c.file);
    ASSERT_EQ(0, c.target == nullptr ? ::mkfifo(c.file, 0600) : ::symlink(c.target, c.file));
    ChildRun r = run(dir, {"in.ged", "1"}, [] { ::alarm(10); });
    EXPECT_EQ(255, r.status) << c.says;
    EXPECT_EQ(kOpenMessage, r.out) << c.says;
    EXPECT_EQ(0u, r.err.rfind("pedirows: " + std::string(c.says) +
                                  "; it is read twice, so it must be a regular file", 0))
        << r.err;
    EXPECT_FALSE(dir.exists("flat.out")) << c.says;
  }
}

TEST_F(Environment, ACutInputPathIsSaidAndTheCutNameIsUsed) {
  ScratchDir dir("longpath");
  const std::string kept(127, 'p');
  prepare(dir, people(2));
  fs::rename("in.ged", kept);
  ChildRun r = run(dir, {kept + ".ged", "1"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("pedirows: the input path is longer than 127 bytes; only its first 127 are used: " +
                kept + "\n",
            r.err);
  EXPECT_EQ(3 * kLine, dir.read("flat.out").size());
}

// The input shrinks while it is converted (the first line written truncates one of its files):
// the run meets the end before the trailer that the scan found, ends with 255 and says which
// file ended where. A file in two volumes may be cut in either.
struct Truncation {
  const char* file;
  int64_t length;
};
Truncation g_truncation;

// Cuts the file of g_truncation once, the first time an action wrapped by it runs.
void truncate_once() {
  if (g_truncation.file != nullptr) {
    ::truncate(g_truncation.file, g_truncation.length);
    g_truncation.file = nullptr;
  }
}

int16_t truncating_write(GedNode* node, char* argument) {
  truncate_once();
  return writeRecord(node, argument);
}

TEST_F(Environment, AnInputTruncatedDuringTheRunEndsItWithTheReason) {
  const std::string ged = people(3000);
  const size_t seam = ged.find("0 @I1500@");  // the second volume starts with this record
  struct Case { bool split; Truncation cut; };
  for (Case c : {Case{false, {"in.ged", 40000}}, Case{true, {"in.ged", 40000}},
                 Case{true, {"in.G00", 1000}}}) {
    ScratchDir dir("truncated");
    prepare(dir, c.split ? ged.substr(0, seam) : ged);
    if (c.split) dir.write("in.G00", ged.substr(seam));
    g_truncation = c.cut;
    ChildRun r = run_in_child([] {
      action_clear();
      action_register("writeRecord", truncating_write);  // found before the driver's own
      std::string program = "pedirows", input = "in.ged", control = "1";
      char* argv[] = {program.data(), input.data(), control.data(), nullptr};
      return driver_run(3, argv);
    });
    const std::string where = std::string(c.cut.file) + (c.split ? " of two volumes" : "");
    EXPECT_EQ(255, r.status) << where;
    EXPECT_EQ("", r.out) << where;
    EXPECT_EQ("pedirows: " + std::string(c.cut.file) + " ended after " +
                  std::to_string(c.cut.length) +
                  " bytes, before the trailer that the scan found: it was truncated or replaced "
                  "during the conversion; flat.out is incomplete\n",
              r.err);
    const std::string flat = dir.read("flat.out");
    EXPECT_EQ(0u, flat.size() % kLine) << where;
    EXPECT_LT(flat.size(), 3001 * kLine) << where;
    EXPECT_TRUE(index_files(dir).empty()) << where;
  }
}

// A fetch, not the loop, meets the cut first: the wife of the first family lies right after the
// cut, between notes that keep her far from the blocks the streams hold (the file's first and
// last). The fetch then ends the run with the family action's message, and standard error says
// that the file was cut short, not that a record is missing.
int16_t truncating_expand(GedNode* node, char* argument) {
  truncate_once();
  return expand(node, argument);
}

TEST_F(Environment, AnInputTruncatedBeforeAFetchSaysSo) {
  std::string ged = "0 HEAD\n0 @I1@ INDI\n1 NAME Husband /Family/\n1 SEX M\n1 FAMS @F1@\n"
                    "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @W1@\n";
  auto notes = [&ged](int from, int to) {
    for (int i = from; i < to; ++i) ged += "0 @N" + std::to_string(i) + "@ NOTE some text\n";
  };
  notes(0, 5000);
  const int64_t cut = static_cast<int64_t>(ged.size());
  ged += "0 @W1@ INDI\n1 NAME Wife /Family/\n1 SEX F\n1 FAMS @F1@\n";
  notes(5000, 60000);
  ScratchDir dir("fetchcut");
  prepare(dir, ged + "0 TRLR\n");
  g_truncation = {"in.ged", cut};
  ChildRun r = run_in_child([] {
    action_clear();
    action_register("expand", truncating_expand);  // found before the driver's own
    std::string program = "pedirows", input = "in.ged", control = "1";
    char* argv[] = {program.data(), input.data(), control.data(), nullptr};
    return driver_run(3, argv);
  });
  EXPECT_EQ(255, r.status);
  EXPECT_NE("", r.out);  // the message of the fetch's own failure
  EXPECT_EQ("pedirows: in.ged ended after " + std::to_string(cut) +
                " bytes, before the trailer that the scan found: it was truncated or replaced "
                "during the conversion; flat.out is incomplete\n",
            r.err);
  EXPECT_TRUE(index_files(dir).empty());
}

}  // namespace
