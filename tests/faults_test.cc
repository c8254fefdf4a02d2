// Failing I/O and short memory along a real conversion. A generated file of 520 individuals and
// 260 families (780 identifiers) makes the index outgrow its memory budget and spill into its
// file, so every kind of platform operation takes part. A clean run in a child counts the
// operations of each kind, and notes the counts at each line written; then each operation is
// made to fail in turn, once and for good, each run in a child of its own as the program runs.
// Every run must end as the application's handler says: status 0 with the output the failure
// allows, or status 255 with exactly one message naming a number the failure may cause. And
// "flat.out" must hold every line written before the failure, whole, and nothing else; a failed
// write of "flat.out" itself ends the run at once and leaves the whole lines that reached it.
// No run leaves an index file behind. This binary's operator new asks its countdown too, so the
// allocations of the library's containers and strings fail in turn like the pools' own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "converter/app_errors.h"
#include "converter/driver.h"
#include "converter/flat_record.h"
#include "gedcom/grammar.h"
#include "platform/fault.h"
#include "platform/free_memory.h"
#include "tests/support/library_test.h"

// The allocation of every container and string, made to fail as the heap fails: the installed
// new handler is called, and without one std::bad_alloc is thrown.
void* operator new(size_t size) {
  for (;;) {
    if (!platform_fault(PlatformOp::New)) {
      if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // this operator new takes from malloc
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kOps = static_cast<int>(PlatformOp::kCount);
constexpr size_t kLine = 256;
constexpr int kCouples = 260;
constexpr int kChildSeconds = 60;  // a child still running then has hung
// At most this many failing operations of one kind are tried, spread evenly over the run (the
// first and the last always among them); kinds with fewer are swept whole. A clean run makes
// about 390000 byte reads, 6000 stream seeks, 5200 allocations, 800 index seeks and 400 index
// reads and writes, and a handful of each other kind. A child takes some 5 ms, or 200 ms under
// the sanitizers' debug build, which therefore tries fewer.
#if defined(__SANITIZE_ADDRESS__)
#define PEDI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEDI_SANITIZED 1
#endif
#endif
#ifdef PEDI_SANITIZED
constexpr int kMaxTries = 50;
#else
constexpr int kMaxTries = 400;
#endif

// Couples, each with a family; every individual but the first couple's has parents. A note of
// 24000 bytes in the middle, with `bigNote`, does not fit the record loop's 20000-byte buffer.
std::string spill_input(bool bigNote) {
  std::ostringstream ged;
  ged << "0 HEAD\n1 SOUR FAULTS\n";
  for (int i = 0; i < kCouples; ++i) {
    for (int who = 0; who < 2; ++who) {
      ged << "0 @I" << 2 * i + who << "@ INDI\n1 NAME " << (who == 0 ? "Hugh" : "Ann") << i
          << " /Line" << i << "/\n1 SEX " << (who == 0 ? "M" : "F") << "\n1 BIRT\n2 DATE "
          << 1 + i % 28 << " MAR " << 1700 + i << "\n2 PLAC Place " << i << "\n1 FAMS @F" << i
          << "@\n";
      if (i > 0) ged << "1 FAMC @F" << i - 1 << "@\n";
    }
    ged << "0 @F" << i << "@ FAM\n1 HUSB @I" << 2 * i << "@\n1 WIFE @I" << 2 * i + 1 << "@\n";
    if (bigNote && i == kCouples / 2) ged << "0 @N1@ NOTE " << std::string(24000, 'n') << "\n";
  }
  ged << "0 TRLR\n";
  return ged.str();
}

std::vector<std::string> lines_of(const std::string& flat) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < flat.size(); at += kLine) lines.push_back(flat.substr(at, kLine));
  return lines;
}

using Counts = std::array<int, kOps>;

Counts counts_now() {
  Counts c{};
  for (int op = 0; op < kOps; ++op) c[op] = platform_op_count(static_cast<PlatformOp>(op));
  return c;
}

// The operation counts when each line was handed to writeRecord, in the child that counts.
std::vector<Counts> g_atLines;

int16_t counting_write(GedNode* node, char* argument) {
  g_atLines.push_back(counts_now());
  return writeRecord(node, argument);
}

// `pedirows input.ged 17` in a child, in the current directory, after `arm` has armed the
// failures. With `count`, writeRecord is registered first (action_find takes the first entry)
// by one that notes the counts, and the child prints them: a line per line written, then the
// totals.
ChildRun run_program(const std::function<void()>& arm, bool count = false) {
  return run_in_child([&] {
    ::alarm(kChildSeconds);
    action_clear();
    if (count) action_register("writeRecord", counting_write);
    g_atLines.reserve(2 * kCouples + 2);  // the counting itself allocates nothing on the way
    platform_fail_none();
    arm();
    std::string program = "pedirows", input = "input.ged", control = "17";
    char* argv[] = {program.data(), input.data(), control.data(), nullptr};
    int status = driver_run(3, argv);
    if (count) {
      g_atLines.push_back(counts_now());
      for (const Counts& c : g_atLines) {
        for (int n : c) std::printf("%d ", n);
        std::printf("\n");
      }
    }
    return status;
  });
}

struct Clean {
  std::vector<std::string> lines;  // flat.out of the clean run
  std::vector<Counts> atLines;     // counts when each line but the header was written
  Counts total{};
};

// How a run that a failure did not end may differ from the clean one.
enum class Completion {
  kNever,          // the failure always ends the run
  kSame,           // the failure is absorbed (a probe, a close whose result is not looked at)
  kBlankRelatives, // a record fetched for Father, Mother or Spouse is missing (413, ignored)
};

struct OpCase {
  const char* name;
  PlatformOp op;
  std::vector<int> numbers;  // the numbers the failure may end the run with
  bool spouseMessage;        // or "Error in expand_spouse()." (a partner that cannot be read)
  Completion completion;
  std::vector<int> met;      // the numbers that the sweep must meet
  // For the operations of writing "flat.out" (in 64 KiB pieces of 256 lines): the lines each
  // piece that reached the file holds. A failure then leaves exactly the pieces before it.
  size_t linesPerPiece = 0;
};

// The application's message for `number`, by its category (two blanks before "occurred" for IO).
std::string message_of(int number) {
  const char* category = number < 100 ? "Memory" : number < 200 ? "IO" : "GEDHASH";
  return std::string("GEDCOM ERROR:  ") + category + " Error Number " + std::to_string(number) +
         (number >= 100 && number < 200 ? " has  occurred\n" : " has occurred\n");
}

void PrintTo(const OpCase& c, std::ostream* out) { *out << c.name; }

class ConvertFaults : public testing::TestWithParam<OpCase> {
 protected:
  static void SetUpTestSuite() {
    clean_ = Clean{};
    dir_ = new ScratchDir("faults");
    dir_->write("input.ged", spill_input(false));
    dir_->write("pedirows.grm", read_file(std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm"));
    ChildRun run = run_program([] {}, true);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    std::istringstream counts(run.out);
    for (std::string line; std::getline(counts, line);) {
      std::istringstream numbers(line);
      Counts c{};
      for (int& n : c) numbers >> n;
      clean_.atLines.push_back(c);
    }
    ASSERT_FALSE(clean_.atLines.empty());
    clean_.total = clean_.atLines.back();
    clean_.atLines.pop_back();
    clean_.lines = lines_of(dir_->read("flat.out"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static ScratchDir* dir_;
  static Clean clean_;
};
ScratchDir* ConvertFaults::dir_ = nullptr;
Clean ConvertFaults::clean_;

TEST_F(ConvertFaults, TheCleanRunSpillsItsIndexAndWritesEveryIndividual) {
  ASSERT_EQ(1u + 2 * kCouples, clean_.lines.size());
  EXPECT_EQ(2u * kCouples, clean_.atLines.size());
  EXPECT_EQ("I2     Line1, Hugh1", clean_.lines[3].substr(5, 19));
  EXPECT_EQ("Line0, Hugh0", clean_.lines[3].substr(127, 12));  // the father, from the index file
  EXPECT_EQ("Line1, Ann1", clean_.lines[3].substr(189, 11));   // the spouse
  EXPECT_GE(clean_.total[static_cast<int>(PlatformOp::FileOpen)], 1) << "the index did not spill";
  for (PlatformOp op : {PlatformOp::FileRead, PlatformOp::FileWrite, PlatformOp::FileSeek,
                        PlatformOp::Resize, PlatformOp::Remove}) {
    EXPECT_GE(clean_.total[static_cast<int>(op)], 1) << static_cast<int>(op);
  }
  EXPECT_EQ((std::vector<std::string>{"flat.out", "input.ged", "pedirows.grm"}), dir_->files());
}

// The lines of a run that a failure did not end, as the failure allows them to differ.
void expect_completed_lines(const OpCase& c, const std::vector<std::string>& got,
                            const std::vector<std::string>& clean, const std::string& where) {
  switch (c.completion) {
    case Completion::kNever:
      ADD_FAILURE() << where << ": the run completed";
      return;
    case Completion::kSame:
      EXPECT_TRUE(got == clean) << where << ": other lines";
      return;
    case Completion::kBlankRelatives: {
      ASSERT_EQ(clean.size(), got.size()) << where;
      const std::string blank(30, ' ');
      for (size_t i = 0; i < got.size(); ++i) {
        std::string mended = got[i];
        for (size_t column : {127u, 158u, 189u}) {  // Father, Mother, Spouse
          if (mended.compare(column, 30, blank) == 0) mended.replace(column, 30, clean[i], column, 30);
        }
        EXPECT_EQ(clean[i], mended) << where << ": line " << i;
      }
      return;
    }
  }
}

void expect_run(const OpCase& c, int n, bool persist, const ChildRun& run,
                const ScratchDir& dir, const Clean& clean) {
  const std::string where = std::string(c.name) + " " + std::to_string(n) + (persist ? " for good" : "");
  const bool flatExists = dir.exists("flat.out");
  const std::string flat = flatExists ? dir.read("flat.out") : "";
  ASSERT_EQ(0u, flat.size() % kLine) << where;
  const std::vector<std::string> lines = lines_of(flat);
  for (const std::string& name : dir.files()) EXPECT_NE(0u, name.rfind("GDH", 0)) << where << ": " << name;
  if (run.status == 0) {
    EXPECT_EQ("", run.out) << where;
    expect_completed_lines(c, lines, clean.lines, where);
    return;
  }
  ASSERT_EQ(kFatalStatus, run.status) << where << "\n" << run.out << run.err;
  std::set<std::string> messages;
  for (int number : c.numbers) messages.insert(message_of(number));
  if (c.spouseMessage) messages.insert("Error in expand_spouse().\n");
  EXPECT_EQ(1u, messages.count(run.out)) << where << ": " << run.out;
  // At most one line on standard error says where and why; a failure of the index file always
  // names the file's directory, and the system's reason where a system call failed.
  EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << where << ": " << run.err;
  if (!run.err.empty()) {
    EXPECT_EQ(0u, run.err.rfind("pedirows: ", 0)) << where << ": " << run.err;
  }
  for (int number = 100; number <= 108; ++number) {
    if (run.out != message_of(number)) continue;
    EXPECT_NE(std::string::npos, run.err.find(": reading failed: Input/output error"))
        << where << ": " << run.err;
  }
  for (int number : {401, 402, 403, 408, 409, 415, 416}) {
    if (run.out != message_of(number)) continue;
    EXPECT_NE(std::string::npos, run.err.find("index file")) << where << ": " << run.err;
    EXPECT_NE(std::string::npos, run.err.find(" in /")) << where << ": " << run.err;
    if (number >= 408) {
      EXPECT_NE(std::string::npos, run.err.find(": Input/output error\n")) << where << ": " << run.err;
    }
  }
  if (c.linesPerPiece > 0 && run.out == message_of(109)) {
    EXPECT_NE(std::string::npos, run.err.find("cannot write flat.out: Input/output error"))
        << where << ": " << run.err;
    const size_t pieces = static_cast<size_t>(n - 1) * c.linesPerPiece;
    ASSERT_EQ(std::min(pieces, clean.lines.size()), lines.size()) << where;
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), clean.lines.begin())) << where;
    return;
  }
  // Every line written before the operation failed is there, and those after it only as far
  // as an earlier failure that the run survived allows.
  const auto op = static_cast<size_t>(c.op);
  const size_t before = static_cast<size_t>(std::count_if(
      clean.atLines.begin(), clean.atLines.end(), [&](const Counts& k) { return k[op] < n; }));
  if (!flatExists) {
    EXPECT_EQ(0u, before) << where << ": flat.out is missing";
    return;
  }
  ASSERT_GE(lines.size(), 1 + before) << where;
  ASSERT_LE(lines.size(), clean.lines.size()) << where;
  std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<long>(1 + before));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), clean.lines.begin())) << where;
  if (lines.size() > head.size()) {
    ASSERT_NE(Completion::kNever, c.completion) << where << ": lines after the failure";
    std::vector<std::string> cleanHead(clean.lines.begin(), clean.lines.begin() + static_cast<long>(lines.size()));
    if (c.completion == Completion::kBlankRelatives) expect_completed_lines(c, lines, cleanHead, where);
  }
}

// The operations tried: all of them when there are few, else kMaxTries spread evenly.
std::vector<int> sweep(int count) {
  std::vector<int> ns;
  if (count <= kMaxTries) {
    for (int n = 1; n <= count; ++n) ns.push_back(n);
    return ns;
  }
  for (int i = 0; i < kMaxTries; ++i) {
    ns.push_back(1 + static_cast<int>(static_cast<int64_t>(i) * (count - 1) / (kMaxTries - 1)));
  }
  return ns;
}

TEST_P(ConvertFaults, EachFailingOperationEndsTheRunAsTheHandlerSays) {
  const OpCase& c = GetParam();
  const int count = clean_.total[static_cast<int>(c.op)];
  ASSERT_GT(count, 0) << "a clean run makes no " << c.name;
  std::set<std::string> met;
  for (int n : sweep(count)) {
    for (bool persist : {false, true}) {
      std::remove("flat.out");
      ChildRun run = run_program([&] { platform_fail_nth(c.op, n, persist); });
      expect_run(c, n, persist, run, *dir_, clean_);
      met.insert(run.out);
      if (HasFailure()) return;  // the first failing run says it all
    }
  }
  for (int number : c.met) EXPECT_EQ(1u, met.count(message_of(number))) << number << " never met";
  // A failure past the last operation changes nothing.
  std::remove("flat.out");
  ChildRun after = run_program([&] { platform_fail_nth(c.op, count + 1, true); });
  EXPECT_EQ(0, after.status) << after.out;
  EXPECT_TRUE(clean_.lines == lines_of(dir_->read("flat.out")));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ConvertFaults,
    testing::Values(
        // A probe for the grammar's place absorbs a failed open; the others report 410.
        OpCase{"open", PlatformOp::Open, {410}, false, Completion::kSame, {410}},
        // The scan takes a failed read for the end of its file and opens the next volume (410);
        // the reader reports where it stood.
        OpCase{"read", PlatformOp::ReadByte, {100, 101, 102, 103, 104, 105, 106, 107, 108, 410},
               false, Completion::kNever, {107, 410}},
        // Every write of flat.out is checked: the first failure ends the run with 109. The
        // close's own flush, with nothing left to write, counts as a flush too.
        OpCase{"write", PlatformOp::Write, {109}, false, Completion::kNever, {109}, 256},
        OpCase{"flush", PlatformOp::Flush, {109}, false, Completion::kNever, {109}, 256},
        // A reader that cannot set its stream back reports 108; a fetch that cannot reports
        // 413, which leaves a parent or spouse out, or ends the run when a partner is missing.
        OpCase{"seek", PlatformOp::Seek, {108}, true, Completion::kBlankRelatives, {108}},
        // Closing a read stream is not checked; closing flat.out (109) and the index file
        // (416) are.
        OpCase{"close", PlatformOp::Close, {109, 416}, false, Completion::kSame, {109, 416}},
        OpCase{"indexOpen", PlatformOp::FileOpen, {409}, false, Completion::kNever, {409}},
        OpCase{"indexRead", PlatformOp::FileRead, {402}, false, Completion::kNever, {402}},
        OpCase{"indexWrite", PlatformOp::FileWrite, {408}, false, Completion::kNever, {408}},
        OpCase{"indexSeek", PlatformOp::FileSeek, {401}, false, Completion::kNever, {401}},
        OpCase{"indexResize", PlatformOp::Resize, {408}, false, Completion::kNever, {408}},
        OpCase{"indexDelete", PlatformOp::Remove, {415}, false, Completion::kNever, {415}},
        // A pool (2) or a pool block (3) that cannot be had; a stream's buffer (2).
        OpCase{"alloc", PlatformOp::Alloc, {2, 3}, false, Completion::kNever, {2, 3}},
        // A container or string of the library or the driver (2).
        OpCase{"new", PlatformOp::New, {2}, false, Completion::kNever, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The free memory the pools see, lowered step by step: creating a pool of block size B needs
// B + 1044 bytes (else 5), adding a block of N bytes N + 1024 (else 4). The largest needs of a
// conversion: the record pool (35000) and, for the note of 24000 bytes, a block of 40000 for
// the second buffer the growing reader takes.
TEST(MemoryFaults, LessAndLessFreeMemoryMeetsEachPoolsReserveInTurn) {
  ScratchDir dir("memory");
  dir.write("input.ged", spill_input(true));
  dir.write("pedirows.grm", read_file(std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm"));
  ChildRun clean = run_program([] {});
  ASSERT_EQ(0, clean.status) << clean.out;
  const std::vector<std::string> cleanLines = lines_of(dir.read("flat.out"));
  ASSERT_EQ(1u + 2 * kCouples, cleanLines.size());

  std::set<int64_t> figures = {0, 1000};
  for (int64_t threshold : {5000 + 1044, 20000 + 1044, 35000 + 1044, 40000 + 1024}) {
    figures.insert(threshold - 1);
    figures.insert(threshold);
  }
  for (int64_t f = 2000; f <= 46000; f += 4000) figures.insert(f);
  std::set<std::string> met;
  for (auto it = figures.rbegin(); it != figures.rend(); ++it) {
    const int64_t free = *it;
    std::remove("flat.out");
    ChildRun run = run_program([free] { platform_set_free_memory(free); });
    const std::string where = "free memory " + std::to_string(free);
    if (free >= 40000 + 1024) {
      EXPECT_EQ(0, run.status) << where << ": " << run.out;
      EXPECT_EQ(cleanLines, lines_of(dir.read("flat.out"))) << where;
      continue;
    }
    const int number = free >= 35000 + 1044 ? 4 : 5;
    EXPECT_EQ(kFatalStatus, run.status) << where;
    EXPECT_EQ(message_of(number), run.out) << where;
    met.insert(run.out);
    // The note stands after the 130th couple: a block for it is refused after their lines; a
    // record pool that cannot be made leaves the header alone, an index pool no flat.out.
    const size_t lines = number == 4 ? 1 + 2 * (kCouples / 2 + 1) : free >= 20000 + 1044 ? 1 : 0;
    std::vector<std::string> got = lines_of(dir.read("flat.out"));
    EXPECT_EQ(lines, got.size()) << where;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), cleanLines.begin())) << where;
    for (const std::string& name : dir.files()) EXPECT_NE(0u, name.rfind("GDH", 0)) << where;
  }
  EXPECT_EQ(2u, met.size());
}

// A link naming a record of another type, in the last record of the input: reading its place
// and saying it come after the last line is written. Every allocation made on the way (a
// stream's buffer, a string) that fails ends the run with the memory message, as anywhere:
// none may leave the summary without its place, or the run successful.
TEST(MemoryFaults, EveryAllocationOfTheWrongLinkSummaryThatFailsEndsTheRun) {
  ScratchDir dir("summary");
  std::string input = spill_input(false);
  const size_t trailer = input.rfind("0 TRLR");
  input.insert(trailer, "0 @I9999@ INDI\n1 NAME Last /One/\n1 FAMC @I0@\n");
  const auto lastLine = std::count(input.begin(), input.begin() + static_cast<long>(trailer), '\n') + 3;
  dir.write("input.ged", input);
  dir.write("pedirows.grm", read_file(std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm"));
  ChildRun clean = run_program([] {}, true);
  ASSERT_EQ(0, clean.status) << clean.out << clean.err;
  EXPECT_EQ("pedirows: 1 link names a record of another type: input.ged:" +
                std::to_string(lastLine) + ": 1 FAMC @I0@ (an INDI)\n",
            clean.err);
  std::vector<Counts> counts;
  std::istringstream out(clean.out);
  for (std::string line; std::getline(out, line);) {
    std::istringstream numbers(line);
    Counts c{};
    for (int& n : c) numbers >> n;
    counts.push_back(c);
  }
  ASSERT_GE(counts.size(), 2u);
  const Counts& lastWrite = counts[counts.size() - 2];
  const Counts& total = counts.back();
  for (PlatformOp op : {PlatformOp::Alloc, PlatformOp::New}) {
    const int k = static_cast<int>(op);
    ASSERT_LT(lastWrite[k], total[k]) << k << ": nothing allocated after the last line";
    for (int n = lastWrite[k] + 1; n <= total[k]; ++n) {
      std::remove("flat.out");
      ChildRun run = run_program([&] { platform_fail_nth(op, n); });
      const std::string where = std::to_string(k) + " " + std::to_string(n);
      EXPECT_EQ(kFatalStatus, run.status) << where << ": " << run.out << run.err;
      EXPECT_TRUE(run.out == message_of(2) || run.out == message_of(3)) << where << ": " << run.out;
      EXPECT_EQ(std::string::npos, run.err.find("another type")) << where << ": " << run.err;
    }
  }
}

}  // namespace
