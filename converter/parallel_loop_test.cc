/*
 * Checks the choices made before any record is converted in parallel: where the input is cut,
 * whether the grammar lets records be converted apart, and how many workers run. No worker process
 * is started here. The split and grammar tests share a fixture that swaps in its own pool and
 * error handler and puts the old ones back. A split is judged against the real reader: each cut
 * must be an offset at which reading record by record also arrives.
 */
#include "converter/parallel_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/grammar.h"
#include "gedcom/mempool.h"
#include "platform/process.h"

namespace {

int16_t quiet(int16_t, GedNode*) { return 1; }

// A fresh pool and a handler that answers every report quietly, for the reader.
class ReaderTest : public testing::Test {
 protected:
  // The error handler and the current pool are state shared by the whole process, so the old
  // values are kept for TearDown before they are replaced.
  void SetUp() override {
    before_ = ged_error_handler();
    ged_set_error_handler(quiet);
    remembered_ = mempool_current();
    pool_ = mempool_create(20000, kNodeSize);
    mempool_set_current(pool_);
  }
  // mempool_destroy takes no argument and works on the current pool, so pool_ is made current
  // first, whatever the test left there, and the earlier pool comes back only afterwards.
  void TearDown() override {
    mempool_set_current(pool_);
    mempool_destroy();
    mempool_set_current(remembered_);
    ged_set_error_handler(before_);
  }

  // Where the reader begins each record of `bytes`.
  std::vector<int64_t> record_starts(const std::string& bytes) {
    ByteStream* in = stream_open_bytes(bytes.data(), bytes.size());
    std::vector<int64_t> starts;
    int16_t status = kReadMore;
    while (status == kReadMore) {
      // Taken before the read, so it is where the previous record's read stopped. A read that
      // yields no record adds no start.
      const int64_t at = stream_tell(in);
      GedNode* record = gedcom_read_record_growing(in, &status, 200);
      if (record == nullptr || status == kReadEnd) break;
      starts.push_back(at);
      // Only the offsets are kept, so each record's nodes can be given up before the next read;
      // the largest input here has over 200,000 records.
      mempool_reset();
    }
    stream_close(in);
    return starts;
  }

  // The stream is closed before the tree is returned, and the tree is never freed by the caller;
  // the fixture's pool goes away in TearDown.
  GedNode* grammar(const std::string& text) {
    ByteStream* in = stream_open_bytes(text.data(), text.size());
    GedNode* root = grammar_load(in);
    stream_close(in);
    return root;
  }

 private:
  ErrorHandler before_ = nullptr;
  MemPool* remembered_ = nullptr;
  MemPool* pool_ = nullptr;
};

// A spool holding `bytes`, closed with the object.
class Spool {
 public:
  // parallel_split reads from a descriptor rather than from a ByteStream, so the test bytes have
  // to be put behind one.
  explicit Spool(const std::string& bytes) : fd_(process_spool()) {
    process_write_all(fd_, bytes.data(), bytes.size());
  }
  ~Spool() { process_close(fd_); }
  // A copy would close the same descriptor a second time.
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> tags;
  int parts;
  size_t expected;  // parts found
};

class Split : public ReaderTest, public testing::WithParamInterface<SplitCase> {};

// One HEAD, `count` INDI records, a FAM after every third person starting with the first, and
// TRLR: 40 people give 14 families and 56 records. The note's text contains a "0 " in mid-line,
// which must not be taken for a level.
std::string people(int count, const char* end) {
  std::string ged = std::string("0 HEAD") + end;
  for (int i = 0; i < count; ++i) {
    ged += "0 @I" + std::to_string(i) + "@ INDI" + end + "1 NAME A /B" + std::to_string(i) + "/" +
           end + "2 NOTE 0 not\ta level\x01" + end;
    if (i % 3 == 0) ged += std::string("0 @F") + std::to_string(i) + "@ FAM" + end + "1 HUSB" + end;
  }
  return ged + "0 TRLR" + end;
}

// Every part begins where the reader begins a record, the parts come in order, and each holds
// a share of the records worked on.
TEST_P(Split, BeginsEachPartWhereTheReaderBeginsARecord) {
  const SplitCase& c = GetParam();
  Spool spool(c.bytes);
  const std::vector<int64_t> starts = parallel_split(spool.fd(), c.parts, c.tags);
  const std::vector<int64_t> records = record_starts(c.bytes);
  // An assertion, because starts[0] is read next and an empty result has no such element.
  ASSERT_EQ(c.expected, starts.size());
  EXPECT_EQ(0, starts[0]);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_LT(starts[i - 1], starts[i]);
    EXPECT_NE(records.end(), std::find(records.begin(), records.end(), starts[i]))
        << "part " << i << " at " << starts[i] << ": "
        << c.bytes.substr(static_cast<size_t>(starts[i]), 20);
    // The first part begins at byte 0 whatever record stands there, so only the later parts are
    // held to the tag.
    if (!c.tags.empty()) {
      const std::string record = c.bytes.substr(static_cast<size_t>(starts[i]), 30);
      EXPECT_NE(std::string::npos, record.find(c.tags[0])) << record;
    }
  }
}

// In "oddLevels" the records of I1, I2, I3 and I5 are at level 0 while I4 stands inside a note,
// which leaves exactly four to share among four parts. "fewRecords" asks for eight parts but has
// two INDI records and so gets two; with none the whole input stays one part.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Split,
    testing::Values(
        SplitCase{"lf", people(40, "\n"), {"INDI"}, 4, 4},
        SplitCase{"crlf", people(40, "\r\n"), {"INDI"}, 3, 3},
        SplitCase{"cr", people(40, "\r"), {"INDI"}, 5, 5},
        SplitCase{"lfcr", people(40, "\n\r"), {}, 8, 8},
        // Blanks, blank lines and leading zeros before a level; "10" and "01" are no level 0.
        SplitCase{"oddLevels",
                  "0 HEAD\n  0 @I1@ INDI\n10 X\n\n\n00 @I2@ INDI\n01 NAME x\n\t0 @I3@ INDI\n"
                  "1 NOTE 0 @I4@ INDI\n0 @I5@ INDI\n0 TRLR\n",
                  {"INDI"}, 4, 4},
        // Fewer records worked on than parts: one part each.
        SplitCase{"fewRecords", "0 HEAD\n0 @I1@ INDI\n0 @F1@ FAM\n0 @I2@ INDI\n0 TRLR\n", {"INDI"},
                  8, 2},
        SplitCase{"noneWorkedOn", "0 HEAD\n0 @F1@ FAM\n0 TRLR\n", {"INDI"}, 4, 1},
        // A file large enough to be sampled rather than read whole.
        SplitCase{"sampled", people(200000, "\n"), {"INDI"}, 8, 8}),
    [](const auto& info) { return std::string(info.param.name); });

struct GrammarCase {
  const char* name;
  const char* text;
  bool apart;
};

class Grammar : public ReaderTest, public testing::WithParamInterface<GrammarCase> {};

TEST_P(Grammar, KeepsEachRecordsWorkToItselfOnlyWhenItEndsWithWriteRecord) {
  EXPECT_EQ(GetParam().apart, parallel_grammar_keeps_records(grammar(GetParam().text)));
}

// A "-" line may follow writeRecord, since only the order of the "+" lines directly below the
// record counts. One good record does not excuse another: in "otherRecordStores" FAM has an action
// but no write. The action's name must match in full, though an argument may follow it.
INSTANTIATE_TEST_SUITE_P(
    Grammars, Grammar,
    testing::Values(
        GrammarCase{"writesLast",
                    "0 INDI\n1 - storexref\n1 NAME\n2 - storeName I\n1 + writeRecord\n", true},
        GrammarCase{"minusAfterWrite", "0 INDI\n1 + writeRecord\n1 - storexref\n", true},
        GrammarCase{"patternWithoutActions", "0 FAM\n1 HUSB\n0 INDI\n1 + writeRecord I\n", true},
        GrammarCase{"noWrite", "0 INDI\n1 NAME\n2 - storeName I\n", false},
        GrammarCase{"actionAfterWrite", "0 INDI\n1 + writeRecord\n1 + storexref\n", false},
        GrammarCase{"writeOnlyBelow", "0 INDI\n1 NAME\n2 + writeRecord\n", false},
        GrammarCase{"otherRecordStores", "0 INDI\n1 + writeRecord\n0 FAM\n1 - storexref\n", false},
        GrammarCase{"nameOnlyBegins", "0 INDI\n1 + writeRecords\n", false},
        GrammarCase{"shipped",
                    "0 INDI\n1 - storexref\n1 FAMS\n2 - expand\n2 FAM\n3 - expand_spouse\n3 INDI\n"
                    "4 NAME\n5 - storeName S\n4 + shrink\n3 + shrink\n1 + writeRecord\n",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid setting wins even for 10 bytes on one CPU. "65", "0" and "2x" are not numbers from 1 to
// 64, so they fall back to the CPU count, capped at 8. One byte below kParallelInput gives a
// single worker.
TEST(ParallelWorkers, FollowsTheSettingElseTheMachineAndTheInputsSize) {
  struct Case {
    const char* setting;
    int64_t length;
    int cpus;
    int workers;
  } cases[] = {
      {"1", kParallelInput * 10, 16, 1},   {"3", 10, 1, 3},
      {"64", 10, 16, 64},                  {"65", kParallelInput, 16, 8},
      {"0", kParallelInput, 4, 4},         {"2x", kParallelInput, 4, 4},
      {"", kParallelInput - 1, 16, 1},     {nullptr, kParallelInput, 1, 1},
      {nullptr, kParallelInput, 16, 8},    {nullptr, kParallelInput, 3, 3},
  };
  for (const Case& c : cases) {
    // An unset setting is a null pointer, which must not be streamed as text.
    EXPECT_EQ(c.workers, parallel_workers(c.setting, c.length, c.cpus))
        << (c.setting != nullptr ? c.setting : "unset") << " " << c.length << " " << c.cpus;
  }
}

}  // namespace
