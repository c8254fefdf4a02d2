// The line reader on arbitrary bytes. The records are read once with a buffer that no record of
// the input can outgrow, and that reading is the reference: the growing reader from tiny first
// sizes must give the same trees, statuses and reports (a re-read reports nothing twice), and a
// small fixed buffer the same records up to the first that does not fit, which ends with 304
// after exactly the reports the reference made up to there. Every tree is checked link by link,
// written back out and read again to the same tree. Last, a read or seek failure at a chosen
// operation must be reported exactly once, with an IO number, by both readers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gedcom/gedcom_reader.h"
#include "gedcom/mempool.h"
#include "platform/fault.h"

namespace {

enum class Reader { kFixed, kGrowing };

struct Reading {
  std::vector<std::string> trees;
  std::vector<int16_t> statuses;
  std::vector<int> reports;
  bool overflowed = false;  // a record did not fit: 304 and no tree
};

// The tree written out with gednode_write_buffer and read back is the same tree.
void check_round_trip(GedNode* root, const std::string& text) {
  size_t room = 1;
  for (GedNode* n = root; n != nullptr; n = gednode_next(n)) room += std::strlen(n->text) + 8;
  std::string buffer(room, '\0');
  char* end = gednode_write_buffer(buffer.data(), static_cast<int32_t>(room), root, 0);
  buffer.resize(static_cast<size_t>(end - buffer.data()));
  const size_t reportsBefore = fuzz_reported().size();
  ByteStream* again = stream_open_bytes(buffer.data(), buffer.size());
  int16_t status = 0;
  GedNode* copy = gedcom_read_record(again, &status, static_cast<int32_t>(buffer.size() + 16));
  stream_close(again);
  PEDI_FUZZ_CHECK(status == kReadLast, "re-read status " + std::to_string(status));
  PEDI_FUZZ_CHECK(fuzz_tree_text(copy) == text, "written and read again: " + fuzz_tree_text(copy));
  fuzz_reported().resize(reportsBefore);  // what the written copy reports again is no news
}

Reading read_all(const uint8_t* data, size_t size, Reader reader, int32_t bufferSize,
                 bool roundTrip) {
  Reading reading;
  fuzz_reported().clear();
  MemPool* pool = mempool_create(65000, kNodeSize);
  PEDI_FUZZ_CHECK(pool != nullptr, "no pool");
  mempool_set_current(pool);
  ByteStream* in = stream_open_bytes(data, size);
  int64_t position = 0;
  bool finished = false;
  // Every record but the last moves the stream on, so there are at most size + 1 reads.
  for (size_t reads = 0; reads <= size + 1 && !finished; ++reads) {
    int16_t status = -7;
    GedNode* root = reader == Reader::kFixed ? gedcom_read_record(in, &status, bufferSize)
                                             : gedcom_read_record_growing(in, &status, bufferSize);
    PEDI_FUZZ_CHECK(status >= kReadEnd && status <= kReadLast, "status " + std::to_string(status));
    if (root == nullptr) {
      PEDI_FUZZ_CHECK(status == kReadTooBig, "no tree with status " + std::to_string(status));
      PEDI_FUZZ_CHECK(!fuzz_reported().empty() && fuzz_reported().back() == 304, "no 304");
      reading.overflowed = true;
      finished = true;
      break;
    }
    PEDI_FUZZ_CHECK(status != kReadTooBig, "a tree with status 1");
    if (status == kReadEnd) {
      PEDI_FUZZ_CHECK(root->firstChild == nullptr, "an end with children");
      finished = true;
      break;
    }
    fuzz_check_tree(root);
    reading.trees.push_back(fuzz_tree_text(root));
    reading.statuses.push_back(status);
    if (roundTrip) check_round_trip(root, reading.trees.back());
    finished = status == kReadLast;
    int64_t now = stream_tell(in);
    PEDI_FUZZ_CHECK(finished || now > position, "a record that did not move the stream");
    position = now;
    mempool_reset();
  }
  PEDI_FUZZ_CHECK(finished, "more reads than bytes without an end");
  stream_close(in);
  mempool_destroy();
  reading.reports = fuzz_reported();
  return reading;
}

bool is_prefix(const std::vector<int>& part, const std::vector<int>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

void expect_same(const Reading& got, const Reading& want, const std::string& what) {
  PEDI_FUZZ_CHECK(!got.overflowed, what + " overflowed");
  PEDI_FUZZ_CHECK(got.trees == want.trees, what + ": other trees");
  PEDI_FUZZ_CHECK(got.statuses == want.statuses, what + ": other statuses");
  PEDI_FUZZ_CHECK(got.reports == want.reports, what + " reports " + fuzz_numbers_text(got.reports) +
                                                   "instead of " + fuzz_numbers_text(want.reports));
}

// A failure of the n-th `op`: exactly one IO number, whichever reader meets it.
void expect_one_io_report(const uint8_t* data, size_t size, Reader reader, int32_t bufferSize,
                          PlatformOp op, int n) {
  platform_fail_none();
  platform_fail_nth(op, n);
  Reading failed = read_all(data, size, reader, bufferSize, false);
  platform_fail_none();
  size_t io = 0;
  for (int number : failed.reports) io += number >= 100 && number <= 199;
  PEDI_FUZZ_CHECK(io == 1, std::string(reader == Reader::kFixed ? "fixed" : "growing") +
                               " reader, failure of operation " + std::to_string(n) +
                               ": reports " + fuzz_numbers_text(failed.reports));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return -1;
  fuzz_record_reports();
  // A buffer larger than the input holds any record; one that leaves the nodes room in the
  // pool's first block holds the records of most inputs and costs far less for every record.
  auto big = static_cast<int32_t>(std::min<size_t>(size + 16, 30000));
  Reading reference = read_all(data, size, Reader::kFixed, big, true);
  if (reference.overflowed) {
    big = static_cast<int32_t>(size + 16);
    reference = read_all(data, size, Reader::kFixed, big, true);
  }
  PEDI_FUZZ_CHECK(!reference.overflowed, "a record outgrew a buffer larger than the input");

  for (int32_t first : {2, 5, 64}) {
    expect_same(read_all(data, size, Reader::kGrowing, first, false), reference,
                "growing from " + std::to_string(first));
  }
  for (int32_t fixed : {20, 256, 2000}) {
    if (fixed >= big) break;
    Reading small = read_all(data, size, Reader::kFixed, fixed, false);
    if (!small.overflowed) {
      expect_same(small, reference, "fixed " + std::to_string(fixed));
      continue;
    }
    PEDI_FUZZ_CHECK(small.trees.size() < reference.trees.size() + 1, "more records than there are");
    PEDI_FUZZ_CHECK(std::equal(small.trees.begin(), small.trees.end(), reference.trees.begin()),
                    "fixed " + std::to_string(fixed) + ": other trees before the overflow");
    std::vector<int> before(small.reports.begin(), small.reports.end() - 1);
    PEDI_FUZZ_CHECK(is_prefix(before, reference.reports),
                    "fixed " + std::to_string(fixed) + " reports " + fuzz_numbers_text(small.reports));
  }

  // A failure chosen by the input's bytes, and the first and the last operation.
  platform_fail_none();
  read_all(data, size, Reader::kFixed, big, false);
  const int reads = platform_op_count(PlatformOp::ReadByte);
  const int seeks = platform_op_count(PlatformOp::Seek);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (reads > 0) {
    for (int n : {1, 1 + static_cast<int>(hash % static_cast<uint32_t>(reads)), reads}) {
      expect_one_io_report(data, size, Reader::kFixed, big, PlatformOp::ReadByte, n);
    }
  }
  if (seeks > 0) {
    int n = 1 + static_cast<int>((hash >> 8) % static_cast<uint32_t>(seeks));
    expect_one_io_report(data, size, Reader::kFixed, big, PlatformOp::Seek, n);
  }
  // The growing reader from a small first size re-reads: a failure met only by a re-read is
  // news too.
  platform_fail_none();
  read_all(data, size, Reader::kGrowing, 5, false);
  const int growingReads = platform_op_count(PlatformOp::ReadByte);
  if (growingReads > 0) {
    int n = 1 + static_cast<int>((hash >> 4) % static_cast<uint32_t>(growingReads));
    expect_one_io_report(data, size, Reader::kGrowing, 5, PlatformOp::ReadByte, n);
  }
  platform_fail_none();
  return 0;
}
