#include "gedcom/gedcom_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gedcom/gederror.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"
#include "platform/fault.h"
#include "tests/support/library_test.h"

namespace {

using ReadFunction = GedNode* (*)(ByteStream*, int16_t*, int32_t);

struct Records {
  std::vector<std::string> trees;  // tree_text of each record read
  std::vector<int> statuses;       // the status of every call, the last one included
  int nodes = 0;
};

int count_nodes(GedNode* root) {
  int n = 0;
  for (GedNode* at = root; at != nullptr; at = gednode_next(at)) ++n;
  return n;
}

// Reads records until one of the statuses that end a caller's loop; with `reset`, the pool is
// emptied after each record as the record loop does (and the trees are not kept as text).
Records read_all(ByteStream* in, int32_t size, ReadFunction read = gedcom_read_record,
                 bool reset = false) {
  Records out;
  for (int calls = 0; calls < 10000000; ++calls) {
    int16_t status = -7;
    GedNode* root = read(in, &status, size);
    out.statuses.push_back(status);
    if (root == nullptr || status == kReadEnd || status == kReadTooBig) break;
    out.nodes += count_nodes(root);
    if (!reset) out.trees.push_back(tree_text(root));
    if (reset) mempool_reset();
    if (status == kReadLast) break;
  }
  return out;
}

Records read_bytes(const std::string& bytes, int32_t size = 20000,
                   ReadFunction read = gedcom_read_record) {
  BytesStream in(bytes);
  return read_all(in.get(), size, read);
}

class Reader : public LibraryTest {};

TEST_F(Reader, EveryKindOfLineEndReadsTheSameRecords) {
  const std::vector<std::string> lines = {"0 HEAD", "1 SOUR PAF", "2 VERS 5", "1 CHAR ANSEL",
                                          "0 @I1@ INDI", "1 NAME Ann /Lee/", "0 TRLR"};
  for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + end;
    for (const std::string& tail : {std::string(), std::string("\x1A")}) {
      clear_reported();
      Records r = read_bytes(bytes + tail);
      EXPECT_EQ((std::vector<std::string>{"HEAD(SOUR PAF(VERS 5)|CHAR ANSEL)",
                                          "@I1@ INDI(NAME Ann /Lee/)", "TRLR"}),
                r.trees);
      EXPECT_EQ((std::vector<int>{kReadMore, kReadMore, kReadLast}), r.statuses);
      EXPECT_TRUE(reported().empty());
    }
  }
}

TEST_F(Reader, TheLastRecordComesWithThreeAndAFurtherCallWithZero) {
  BytesStream in("0 HEAD\n0 TRLR");  // no line end after the last line
  int16_t status = -7;
  ASSERT_NE(nullptr, gedcom_read_record(in.get(), &status, 100));
  EXPECT_EQ(kReadMore, status);
  GedNode* last = gedcom_read_record(in.get(), &status, 100);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(kReadLast, status);
  EXPECT_EQ("TRLR", tree_text(last));
  GedNode* end = gedcom_read_record(in.get(), &status, 100);
  EXPECT_EQ(kReadEnd, status);
  ASSERT_NE(nullptr, end);
  EXPECT_STREQ("", end->text);
  EXPECT_EQ(nullptr, end->firstChild);
  EXPECT_TRUE(reported().empty());
}

TEST_F(Reader, NothingButBlanksAndCtrlZIsTheEnd) {
  for (const std::string& bytes : {std::string(), std::string(" \t\r\n\x1A\x1A\n")}) {
    Records r = read_bytes(bytes);
    EXPECT_EQ((std::vector<int>{kReadEnd}), r.statuses);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(Reader, AFinalBareLevelNumberEndsWithZeroOnlyAsARecordOfItsOwn) {
  for (const char* bytes : {"0", "0\n", "0 HEAD\n0", "0 HEAD\n0\r\n"}) {
    Records r = read_bytes(bytes);
    EXPECT_EQ(kReadEnd, r.statuses.back()) << bytes;
    EXPECT_EQ(r.statuses.size() - 1, r.trees.size()) << bytes;
  }
  // Below a record's first line such a line is a node with an empty text, at the end too:
  // the record is not lost with it.
  const std::pair<const char*, const char*> cases[] = {{"0 HEAD\n1\n1 SOUR X\n", "HEAD(|SOUR X)"},
                                                       {"0 HEAD\n1 SOUR X\n1", "HEAD(SOUR X|)"},
                                                       {"0 HEAD\n1 SOUR X\n1\n", "HEAD(SOUR X|)"},
                                                       {"0 HEAD\n1 SOUR X\n2 ", "HEAD(SOUR X())"}};
  for (const auto& [bytes, tree] : cases) {
    Records r = read_bytes(bytes);
    EXPECT_EQ((std::vector<int>{kReadLast}), r.statuses) << bytes;
    EXPECT_EQ((std::vector<std::string>{tree}), r.trees) << bytes;
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(Reader, ALineThatJumpsMoreThanOneLevelIsDroppedWithItsSubordinates) {
  Records r = read_bytes(
      "0 @I1@ INDI\n1 NAME A\n3 DEEP\n4 DEEPER\n3 DEEP2\n2 GIVN A\n1 SEX F\n3 X\n0 TRLR\n");
  EXPECT_EQ((std::vector<std::string>{"@I1@ INDI(NAME A(GIVN A)|SEX F)", "TRLR"}), r.trees);
  EXPECT_EQ((std::vector<std::string>{"HEAD", "TRLR"}),
            read_bytes("0 HEAD\n2 VERS 5\n0 TRLR").trees);
  EXPECT_TRUE(reported().empty());
}

TEST_F(Reader, ADroppedLineIsStillCheckedAndStillTakesRoom) {
  const std::string bytes = "0 HEAD\n2 " + std::string(33, 'T') + "\n0 TRLR\n";
  Records r = read_bytes(bytes);
  EXPECT_EQ((std::vector<std::string>{"HEAD", "TRLR"}), r.trees);
  EXPECT_EQ((std::vector<int>{204, 204}), reported());
  // "0 HEAD\n" (7) and the dropped line (36) have both been stored: 43 bytes, one digit of
  // the next record and one byte that stays free.
  clear_reported();
  BytesStream fits(bytes);
  int16_t status = 0;
  EXPECT_NE(nullptr, gedcom_read_record(fits.get(), &status, 45));
  BytesStream tight(bytes);
  EXPECT_EQ(nullptr, gedcom_read_record(tight.get(), &status, 44));
  EXPECT_EQ(kReadTooBig, status);
}

TEST_F(Reader, TheRoomOfARecordIsItsBytesOneDigitAndOneFreeByte) {
  const std::string bytes = "0 HEAD\n1 SOUR ABC\n0 TRLR\n";
  {
    BytesStream in(bytes);
    int16_t status = -7;
    EXPECT_EQ(nullptr, gedcom_read_record(in.get(), &status, 19));
    EXPECT_EQ(kReadTooBig, status);
    EXPECT_EQ((std::vector<int>{304}), reported());
  }
  clear_reported();
  BytesStream in(bytes);
  int16_t status = -7;
  GedNode* root = gedcom_read_record(in.get(), &status, 20);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(kReadMore, status);
  EXPECT_EQ("HEAD(SOUR ABC)", tree_text(root));
  // The buffer holds both lines with their line ends made NULs, then the NUL that took the
  // place of the next record's digit.
  const char* buffer = root->text - 2;
  EXPECT_EQ(std::string("0 HEAD\0" "1 SOUR ABC\0" "\0", 19), std::string(buffer, 19));
  EXPECT_EQ(buffer + 9, root->firstChild->text);
  EXPECT_EQ(8, root->firstChild->textLength);
  EXPECT_TRUE(reported().empty());
  // The next record starts where the first one ended.
  GedNode* trailer = gedcom_read_record(in.get(), &status, 20);
  ASSERT_NE(nullptr, trailer);
  EXPECT_EQ("TRLR", tree_text(trailer));
  EXPECT_EQ(kReadLast, status);
}

TEST_F(Reader, AtTheEndOfTheStreamNoDigitNeedsRoom) {
  const std::string bytes = "0 HEAD\n1 SOUR ABC\n";
  BytesStream fits(bytes);
  int16_t status = -7;
  EXPECT_NE(nullptr, gedcom_read_record(fits.get(), &status, 19));
  EXPECT_EQ(kReadLast, status);
  BytesStream tight(bytes);
  EXPECT_EQ(nullptr, gedcom_read_record(tight.get(), &status, 18));
  EXPECT_EQ(kReadTooBig, status);
  EXPECT_EQ((std::vector<int>{304}), reported());
}

TEST_F(Reader, NoBufferMeansNoRecord) {
  BytesStream in("0 HEAD\n");
  int16_t status = -7;
  EXPECT_EQ(nullptr, gedcom_read_record(in.get(), &status, 0));
  EXPECT_EQ(nullptr, gedcom_read_record(in.get(), &status, -5));
  EXPECT_EQ(nullptr, gedcom_read_record(nullptr, &status, 100));
  mempool_set_current(nullptr);
  EXPECT_EQ(nullptr, gedcom_read_record(in.get(), &status, 100));
  EXPECT_EQ(kReadTooBig, status);
  mempool_set_current(pool_);
  EXPECT_EQ((std::vector<int>{304, 304, 304, 304}), reported());
  // Nothing was read: the record is still there.
  EXPECT_EQ((std::vector<std::string>{"HEAD"}), read_all(in.get(), 100).trees);
}

TEST_F(Reader, BlanksAfterTheLevelAreNotTextButBlanksInTheValueAre) {
  Records r = read_bytes("0 \t HEAD\n1\t\tNAME  John  /Smith/ \n1 NOTE caf\xC3\xA9 \x01\x7F\n");
  EXPECT_EQ((std::vector<std::string>{"HEAD(NAME  John  /Smith/ |NOTE caf\xC3\xA9 \x01\x7F)"}),
            r.trees);
  EXPECT_TRUE(reported().empty());
}

TEST_F(Reader, LevelNumbersOfAnyLengthStayDeep) {
  const std::string huge(100000, '9');
  Records r = read_bytes(huge + " FIRST\n0 HEAD\n1 SOUR X\n" + huge + " DEEP\n1 CHAR A\n0 TRLR\n",
                         20000, gedcom_read_record_growing);
  EXPECT_EQ((std::vector<std::string>{"FIRST", "HEAD(SOUR X|CHAR A)", "TRLR"}), r.trees);
  EXPECT_EQ((std::vector<std::string>{"HEAD(SOUR X)"}), read_bytes("0 HEAD\n01 SOUR X\n").trees);
  EXPECT_TRUE(reported().empty());
}

struct SyntaxCase {
  const char* name;
  std::string bytes;
  std::vector<int> errors;
  std::string first;  // tree_text of the first record
};

class ReaderSyntax : public LibraryTest, public testing::WithParamInterface<SyntaxCase> {};

TEST_P(ReaderSyntax, ReportsOnlyWhatTheBytesCallForAndReadsOn) {
  const SyntaxCase& c = GetParam();
  Records r = read_bytes(c.bytes + "\n0 TRLR\n");
  EXPECT_EQ(c.errors, reported());
  ASSERT_EQ(2u, r.trees.size());
  EXPECT_EQ(c.first, r.trees[0]);
  EXPECT_EQ("TRLR", r.trees[1]);
}

const std::string kT31(31, 'T');
const std::string kX15(15, 'X');

INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderSyntax,
    testing::Values(
        SyntaxCase{"xref15", "0 @" + kX15 + "@ INDI", {}, "@" + kX15 + "@ INDI"},
        SyntaxCase{"xref16", "0 @" + kX15 + "Y@ INDI", {202}, "@" + kX15 + "Y@ INDI"},
        SyntaxCase{"xref18", "0 @" + kX15 + "YYY@ INDI", {202, 202, 202}, "@" + kX15 + "YYY@ INDI"},
        SyntaxCase{"xrefWithABlank", "0 @I 1@ INDI", {}, "@I 1@ INDI"},
        SyntaxCase{"xrefControlAndHighBytes", "0 @I\t\xE9@ INDI", {201, 201}, "@I\t\xE9@ INDI"},
        SyntaxCase{"xrefUnclosed", "0 @I1 INDI\n1 NAME A", {205}, "@I1 INDI(NAME A)"},
        SyntaxCase{"xrefUnclosedAtEnd", "0 HEAD\n1 @N1", {205}, "HEAD(@N1)"},
        SyntaxCase{"xref16AndUnclosed", "0 @" + kX15 + "YZ", {202, 202, 205}, "@" + kX15 + "YZ"},
        SyntaxCase{"tag31", "0 " + kT31, {}, kT31},
        SyntaxCase{"tag32", "0 " + kT31 + "U", {204}, kT31 + "U"},
        SyntaxCase{"tag33", "0 " + kT31 + "UV x", {204, 204}, kT31 + "UV x"},
        SyntaxCase{"tagBytes", "0 HEAD\n1 N\xC3\xA9\x01 x", {203, 203, 203},
                   "HEAD(N\xC3\xA9\x01 x)"},
        SyntaxCase{"tagRightAfterTheXref", "0 @I1@" + kT31 + "U", {204}, "@I1@" + kT31 + "U"},
        SyntaxCase{"tagAfterXrefAndBlankIsNotTested", "0 @I1@ " + kT31 + "U\xE9", {},
                   "@I1@ " + kT31 + "U\xE9"},
        SyntaxCase{"valueBytes", "0 NOTE \xFF\x01\x1A\x7F", {}, "NOTE \xFF\x01\x1A\x7F"},
        SyntaxCase{"strayBeforeTheFirstLine", "x\x01 0 HEAD", {206, 206}, "HEAD"},
        SyntaxCase{"nulsBeforeTheFirstLine", std::string(2, '\0') + "\n0 HEAD", {206, 206}, "HEAD"},
        SyntaxCase{"strayBetweenLines", "0 HEAD\nab 1 SOUR", {206, 206}, "HEAD(SOUR)"},
        SyntaxCase{"quietBetweenLines",
                   std::string("0 HEAD\n") + '\0' + "\x1A \t\v\f\r\n1 SOUR", {},
                   "HEAD(SOUR)"},
        SyntaxCase{"byteOrderMark", "\xEF\xBB\xBF" "0 HEAD", {}, "HEAD"},
        SyntaxCase{"byteOrderMarkThenBlanks", "\xEF\xBB\xBF \r\n0 HEAD", {}, "HEAD"},
        SyntaxCase{"byteOrderMarkAfterABlank", " \xEF\xBB\xBF" "0 HEAD", {206, 206, 206}, "HEAD"},
        SyntaxCase{"byteOrderMarkBetweenLines", "0 HEAD\n\xEF\xBB\xBF" "1 SOUR", {206, 206, 206},
                   "HEAD(SOUR)"},
        SyntaxCase{"halfAByteOrderMark", "\xEF\xBB" "0 HEAD", {206, 206}, "HEAD"},
        SyntaxCase{"aThirdOfAByteOrderMark", "\xEF" "0 HEAD", {206}, "HEAD"},
        SyntaxCase{"nulInsideALine", std::string("0 HEAD\n1 NOTE a") + '\0' + "b\n1 SOUR X", {},
                   "HEAD(NOTE a|SOUR X)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A handler may ask the stream where the reading stands, to show the line at fault: the
// position is just after the byte that is reported.
ByteStream* g_watched = nullptr;
std::vector<int64_t> g_positions;

int16_t position_handler(int16_t, GedNode*) {
  g_positions.push_back(stream_tell(g_watched));
  return 1;
}

TEST_F(Reader, AReportSeesTheStreamJustAfterTheByteAtFault) {
  struct Case {
    std::string bytes;
    char at;  // the byte at fault, the only one of its kind in the bytes
  };
  const Case cases[] = {{"?0 HEAD\n0 TRLR\n", '?'},
                        {"0 HEAD\n1 N\x01ME x\n0 TRLR\n", '\x01'},
                        {"0 HEAD\n1 @I1\x02@ X\n0 TRLR\n", '\x02'},
                        {"0 HEAD\n1 SOUR x\n%1 CHAR A\n0 TRLR\n", '%'}};
  for (const Case& c : cases) {
    BytesStream in(c.bytes);
    g_watched = in.get();
    g_positions.clear();
    ged_set_error_handler(position_handler);
    read_all(in.get(), 100, gedcom_read_record);
    ged_set_error_handler(nullptr);
    const auto expected = static_cast<int64_t>(c.bytes.find(c.at) + 1);
    EXPECT_EQ((std::vector<int64_t>{expected}), g_positions) << c.bytes;
  }
}

TEST_F(Reader, TheGrowingReaderReadsWhatTheFixedOneCannot) {
  std::string big = "0 @I1@ INDI\n";
  for (int i = 0; i < 3000; ++i) big += "1 NOTE line " + std::to_string(i) + "\n";
  const std::string bytes = "0 HEAD\n" + big + "0 TRLR\n";
  Records fixed = read_bytes(bytes, 20000);
  EXPECT_EQ((std::vector<int>{kReadMore, kReadTooBig}), fixed.statuses);
  EXPECT_EQ((std::vector<int>{304}), reported());
  clear_reported();
  Records whole = read_bytes(bytes, 100000);
  Records growing = read_bytes(bytes, 20000, gedcom_read_record_growing);
  EXPECT_EQ(whole.trees, growing.trees);
  EXPECT_EQ((std::vector<int>{kReadMore, kReadMore, kReadLast}), growing.statuses);
  EXPECT_EQ(3, static_cast<int>(growing.trees.size()));
  EXPECT_TRUE(reported().empty());
}

// Each attempt that did not fit gives its buffer and nodes back before the next one: after a
// record that took nine doublings the pool holds about its last attempt, not all of them.
TEST_F(Reader, TheGrowingReaderKeepsOnlyItsLastAttempt) {
  std::string record = "0 @I1@ INDI\n1 NOTE " + std::string(300000, 'x') + "\n";
  for (int i = 0; i < 2000; ++i) record += "1 NOTE " + std::to_string(i) + "\n";
  BytesStream in(record + "0 TRLR\n");
  int16_t status = 0;
  GedNode* root = gedcom_read_record_growing(in.get(), &status, 1000);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(2001, count_nodes(root) - 1);
  uint64_t held = 0;
  for (MemBlock* b = pool_->firstBlock->nextBlock; b != nullptr; b = b->nextBlock) held += b->capacity;
  const uint64_t lastAttempt = 512000;  // 1000 doubled nine times
  EXPECT_GE(held, lastAttempt);
  EXPECT_LT(held, lastAttempt + 2002 * 64);  // and its nodes
}

// Every first size from far too small to more than enough: the retries must not report a
// syntax fault twice, nor leave one out, whichever byte the room runs out at.
TEST_F(Reader, TheGrowingReaderReportsEachFaultOnceWhateverTheFirstSize) {
  const std::string bytes = std::string("x0 @I12345678901234567@ ") + "INDI\n" + "1 " + kT31 +
                            "UV\n" + "2 @N1 open\n" + "1 N\xE9 x\n" + "?? 1 A\n" + "0 TRLR\n";
  Records reference = read_bytes(bytes, 1000);
  const std::vector<int> errors = reported();
  ASSERT_EQ((std::vector<int>{206, 202, 202, 202, 204, 204, 205, 203, 206, 206}), errors);
  for (int32_t first = 1; first <= static_cast<int32_t>(bytes.size()) + 2; ++first) {
    clear_reported();
    Records growing = read_bytes(bytes, first, gedcom_read_record_growing);
    EXPECT_EQ(reference.trees, growing.trees) << "first size " << first;
    EXPECT_EQ(errors, reported()) << "first size " << first;
  }
}

// A read error ends an attempt, so one that only a re-read meets is news: each failing read of
// a record read in one call, passing or persisting, is reported exactly once, wherever the
// growing reader meets it.
TEST_F(Reader, TheGrowingReaderReportsAReadErrorThatOnlyItsReReadMeets) {
  const std::string bytes = "0 NOTE A NOTE LONGER THAN THE FIRST BUFFERS\n1 CONT and more of it\n";
  platform_fail_none();
  read_bytes(bytes, 5, gedcom_read_record_growing);
  const int reads = platform_op_count(PlatformOp::ReadByte);
  ASSERT_GT(reads, static_cast<int>(bytes.size()) + 20);  // bytes read again by the re-reads
  for (int n = 1; n <= reads; ++n) {
    for (bool persist : {false, true}) {
      clear_reported();
      platform_fail_nth(PlatformOp::ReadByte, n, persist);
      read_bytes(bytes, 5, gedcom_read_record_growing);
      platform_fail_none();
      const auto io = std::count_if(reported().begin(), reported().end(),
                                    [](int number) { return number >= 100 && number <= 108; });
      EXPECT_EQ(1, io) << "read " << n << (persist ? " and every later one" : "") << " fails";
    }
  }
}

TEST_F(Reader, GrowingCostsAboutTwiceTheRecordAndOnlyRunsOutWithMemory) {
  const std::string line(1000000, 'v');
  const std::string bytes = "0 NOTE " + line + "\n0 TRLR\n";
  auto handedOut = [this] {
    uint64_t used = 0;
    for (MemBlock* b = pool_->firstBlock; b != nullptr; b = b->nextBlock) {
      used += b->capacity - b->free;
    }
    return used;
  };
  BytesStream in(bytes);
  int16_t status = -7;
  GedNode* root = gedcom_read_record_growing(in.get(), &status, 100);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(line.size() + 5, std::strlen(root->text));
  EXPECT_EQ(UINT16_MAX, root->textLength);
  // 100, 200, ... 1638400 bytes of buffers: less than twice the last, four times the record.
  EXPECT_LT(handedOut(), 4 * bytes.size());
  EXPECT_EQ(0, mempool_check());
  EXPECT_TRUE(reported().empty());

  mempool_reset();
  BytesStream again(bytes);
  platform_fail_nth(PlatformOp::Alloc, 1, true);
  EXPECT_EQ(nullptr, gedcom_read_record_growing(again.get(), &status, 100));
  EXPECT_EQ(kReadTooBig, status);
  EXPECT_EQ((std::vector<int>{kErrNoBlockMemory, kErrRecordRead}), reported());
}

TEST_F(Reader, WithoutRoomForItsNodesARecordIsNotReadAgain) {
  for (ReadFunction read : {gedcom_read_record, gedcom_read_record_growing}) {
    clear_reported();
    mempool_reset();
    // The buffer fits what is left of the first block, the nodes do not, and no block can be had.
    ASSERT_NE(nullptr, mempool_allocate(pool_->firstBlock->free - 104));
    BytesStream in("0 HEAD\n1 SOUR X\n0 TRLR\n");  // its bytes come from the heap too
    platform_fail_nth(PlatformOp::Alloc, 1, true);
    int16_t status = -7;
    EXPECT_EQ(nullptr, read(in.get(), &status, 100));
    EXPECT_EQ(kReadTooBig, status);
    EXPECT_EQ((std::vector<int>{kErrNoBlockMemory, kErrRecordRead}), reported());
    platform_fail_none();
  }
}

TEST_F(Reader, AStreamThatCannotBeSetBackEndsTheGrowingRead) {
  BytesStream in("0 NOTE " + std::string(500, 'v') + "\n");
  platform_fail_nth(PlatformOp::Seek, 1);
  int16_t status = -7;
  EXPECT_EQ(nullptr, gedcom_read_record_growing(in.get(), &status, 100));
  EXPECT_EQ(kReadTooBig, status);
  EXPECT_EQ((std::vector<int>{kErrReadPutBack, kErrRecordRead}), reported());
}

// Each read of the clean run failed once in turn: one IO report, where the byte was read.
TEST_F(Reader, EachFailedByteIsReportedOnceWithTheNumberOfItsPlace) {
  const std::string bytes = " 0 @I1@ INDI\n1\tNAME A\n0 TRLR\n";
  platform_fail_none();
  {
    BytesStream in(bytes);
    read_all(in.get(), 200);
  }
  const int reads = platform_op_count(PlatformOp::ReadByte);
  ASSERT_GT(reads, static_cast<int>(bytes.size()));
  std::set<int> numbers;
  for (int n = 1; n <= reads; ++n) {
    for (bool persist : {false, true}) {
      clear_reported();
      BytesStream in(bytes);
      platform_fail_nth(PlatformOp::ReadByte, n, persist);
      read_all(in.get(), 200);
      platform_fail_none();
      // One IO report (one per read when the failure persists); a line cut inside its
      // identifier is also unclosed (205).
      ASSERT_FALSE(reported().empty()) << "read " << n;
      const int number = reported().front();
      EXPECT_TRUE(number >= 100 && number <= 108) << "read " << n << ": " << number;
      for (size_t i = 1; i < reported().size(); ++i) {
        const int later = reported()[i];
        EXPECT_TRUE(later == kErrXrefUnclosed || (persist && later >= 100 && later <= 108))
            << "read " << n << ": " << later;
      }
      numbers.insert(number);
      EXPECT_EQ(0, mempool_check());
    }
  }
  EXPECT_EQ((std::set<int>{101, 102, 103, 104, 105, 107}), numbers);
}

TEST_F(Reader, AnErrorLeftOnTheStreamAndAFailedPutBackAreReported) {
  BytesStream in("0 HEAD\n1 SOUR X\n0 TRLR\n");
  platform_fail_nth(PlatformOp::Seek, 1);
  EXPECT_EQ(-1, stream_seek(in.get(), 0));
  int16_t status = -7;
  GedNode* head = gedcom_read_record(in.get(), &status, 100);  // its put-back seek succeeds
  ASSERT_NE(nullptr, head);
  EXPECT_EQ("HEAD(SOUR X)", tree_text(head));
  EXPECT_EQ((std::vector<int>{kErrReadBeforeLevel}), reported());

  clear_reported();
  BytesStream other("0 HEAD\n1 SOUR X\n0 TRLR\n");
  platform_fail_nth(PlatformOp::Seek, 1);
  head = gedcom_read_record(other.get(), &status, 100);
  ASSERT_NE(nullptr, head);
  EXPECT_EQ("HEAD(SOUR X)", tree_text(head));
  EXPECT_EQ(kReadMore, status);
  EXPECT_EQ((std::vector<int>{kErrReadPutBack}), reported());
}

// A deterministic byte generator, so that the garbage is the same on every run.
std::string garbage(size_t size, uint32_t seed, const char* alphabet = nullptr) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  size_t alphabetSize = alphabet != nullptr ? std::strlen(alphabet) : 0;
  for (char& b : bytes) {
    x = x * 1664525u + 1013904223u;
    unsigned v = x >> 24;
    b = alphabet != nullptr ? alphabet[v % alphabetSize] : static_cast<char>(v);
  }
  return bytes;
}

struct HostileCase {
  const char* name;
  std::string bytes;
};

class ReaderHostile : public LibraryTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(ReaderHostile, IsReadToItsEndWithoutHarm) {
  const std::string& bytes = GetParam().bytes;
  for (ReadFunction read : {gedcom_read_record, gedcom_read_record_growing}) {
    for (int32_t size : {1, 7, 20000}) {
      BytesStream in(bytes);
      Records r = read_all(in.get(), size, read, true);
      int last = r.statuses.back();
      EXPECT_TRUE(last == kReadEnd || last == kReadLast || last == kReadTooBig) << last;
      if (read == gedcom_read_record_growing) {
        EXPECT_NE(kReadTooBig, last) << "size " << size;
        EXPECT_EQ(stream_length(in.get()), stream_tell(in.get())) << "size " << size;
      }
      EXPECT_EQ(0, mempool_check());
    }
  }
  for (int number : reported()) {
    EXPECT_TRUE((number >= 201 && number <= 206) || number == kErrRecordRead) << number;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReaderHostile,
    testing::Values(
        HostileCase{"binary", garbage(200000, 1)},
        HostileCase{"gedcomAlphabet", garbage(200000, 2, "0123 @@@\r\n\n\tABC\x1A\xEF\xBB\xBF")},
        HostileCase{"nuls", std::string(100000, '\0')},
        HostileCase{"lineWithoutEnd", "0 NOTE " + std::string(10 << 20, 'x')},
        HostileCase{"xrefThatNeverCloses", "0 @" + std::string(1 << 20, 'I')},
        HostileCase{"tagThatNeverEnds", "0 " + std::string(1 << 20, 'T')},
        HostileCase{"levelThatNeverEnds", std::string(1 << 20, '7')},
        HostileCase{"staircase", [] {
                      std::string s;
                      for (int i = 0; i < 40000; ++i) s += std::to_string(i) + " S\n";
                      return s;
                    }()},
        HostileCase{"utf16", [] {
                      std::string s = "\xFF\xFE";
                      for (char c : std::string("0 HEAD\r\n1 CHAR UNICODE\r\n0 TRLR\r\n")) {
                        s += c;
                        s += '\0';
                      }
                      return s;
                    }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reader, AStaircaseOfLevelsBecomesOneDeepRecord) {
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += std::to_string(i) + " S\n";
  BytesStream in(bytes);
  int16_t status = -7;
  GedNode* root = gedcom_read_record_growing(in.get(), &status, 20000);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(kReadLast, status);
  EXPECT_EQ(40000, count_nodes(root));
  int depth = 0;
  for (GedNode* n = root; n->firstChild != nullptr; n = n->firstChild) ++depth;
  EXPECT_EQ(32767, depth);  // the levels above 32767 count as 32767: siblings at the bottom
}

TEST_F(Reader, AFileOfNulsGivesOneStrayByteReportPerNul) {
  Records r = read_bytes(std::string(5000, '\0'));
  EXPECT_EQ((std::vector<int>{kReadEnd}), r.statuses);
  EXPECT_EQ(std::vector<int>(5000, 206), reported());
}

// What a well-formed file holds, counted apart from the reader: the lines that begin with a
// level number, those of level 0 among them, and a 202 for each identifier character beyond
// the fifteenth.
struct FileFacts {
  int lines = 0;
  int records = 0;
  std::vector<int> errors;
};

FileFacts file_facts(const std::string& bytes) {
  FileFacts facts;
  size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string::npos) end = bytes.size();
    size_t at = bytes.find_first_not_of(" \t", i);
    if (at < end && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
      ++facts.lines;
      size_t digitsEnd = bytes.find_first_not_of("0123456789", at);
      if (bytes[at] == '0' && digitsEnd == at + 1) ++facts.records;
      size_t open = bytes.find_first_not_of(" \t", digitsEnd);
      if (open < end && bytes[open] == '@') {
        size_t close = bytes.find('@', open + 1);
        for (size_t n = close - open - 1; n > 15; --n) facts.errors.push_back(202);
      }
    }
    i = end + 1;
  }
  return facts;
}

TEST_F(Reader, EveryCorpusFileIsReadToItsEnd) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  const char* files[] = {"555SAMPLE.GED", "555SAMPLE16LE.GED", "REMARR.GED", "SSMARR.GED",
                         "TGC55C.ged",    "TGC55CLF.ged",      "allged.ged", "basic.ged",
                         "bronte.ged",    "harry_potter.ged",  "input.ged",  "kennedy.ged",
                         "no_trlr.ged",   "pres2020.ged",      "queen.ged",  "royal92.ged",
                         "shakespeare.ged", "simpsons.ged",    "utf8_bom.ged"};
  for (const char* name : files) {
    clear_reported();
    const std::string path = corpus_path(name);
    ByteStream* in = stream_open(path.c_str(), "rb");
    ASSERT_NE(nullptr, in) << name;
    Records r = read_all(in, 20000, gedcom_read_record_growing, true);
    EXPECT_EQ(stream_length(in), stream_tell(in)) << name;
    stream_close(in);
    EXPECT_EQ(kReadLast, r.statuses.back()) << name;
    if (std::string(name) == "555SAMPLE16LE.GED") {
      // Its byte order mark FF FE is two stray bytes; after that every line's level digit is
      // followed by a NUL, which begins the tag.
      ASSERT_FALSE(reported().empty());
      EXPECT_EQ(206, reported().front());
      EXPECT_EQ(206, reported()[1]);
      for (size_t i = 2; i < reported().size(); ++i) EXPECT_EQ(203, reported()[i]) << i;
      continue;
    }
    FileFacts facts = file_facts(read_file(path));
    EXPECT_EQ(facts.errors, reported()) << name;
    EXPECT_EQ(facts.records, static_cast<int>(r.statuses.size())) << name;
    EXPECT_EQ(facts.lines, r.nodes) << name;
  }
}

// Reads `bytes` with buffers of `size`, once with the fast paths and once byte by byte: the
// same trees, statuses, reports and number of reads counted.
void expect_alike_fast_or_not(const std::string& bytes, int32_t size, ReadFunction read) {
  struct Run {
    Records records;
    std::vector<int> reports;
    int reads;
  };
  auto run = [&](bool fast) {
    ScopedFastPaths paths(fast);
    clear_reported();
    platform_fail_none();
    Run out{read_bytes(bytes, size, read), {}, platform_op_count(PlatformOp::ReadByte)};
    out.reports = reported();
    return out;
  };
  Run slow = run(false);
  Run fast = run(true);
  EXPECT_EQ(fast.records.trees, slow.records.trees) << size;
  EXPECT_EQ(fast.records.statuses, slow.records.statuses) << size;
  EXPECT_EQ(fast.reports, slow.reports) << size;
  EXPECT_EQ(fast.reads, slow.reads) << size;
}

// Real runs take the fast paths; the records must be those of the byte by byte reader.
TEST_F(Reader, RecordsAreTheSameWithOrWithoutTheFastPaths) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  const std::string bytes = read_file(corpus_path("kennedy.ged"));
  Records slow;
  {
    ScopedFastPaths off(false);
    slow = read_bytes(bytes, 2000, gedcom_read_record_growing);
  }
  Records fast = read_bytes(bytes, 2000, gedcom_read_record_growing);
  EXPECT_GT(slow.trees.size(), 100u);
  EXPECT_EQ(fast.trees, slow.trees);
  EXPECT_EQ(fast.statuses, slow.statuses);
}

// The same with every byte that ends or marks a value's run (NUL, tab, the other controls up
// to CR, LF) at every place of a value, after plain and high bytes, and with buffers that cut
// the value anywhere.
TEST_F(Reader, ValuesWithControlBytesAnywhereAreTheSameWithOrWithoutTheFastPaths) {
  std::string bytes = "0 HEAD\n";
  for (char special : {'\0', '\t', '\v', '\f', '\r', '\n', '\x01', '\x0e', '\x1f'}) {
    for (int at = 0; at <= 20; ++at) {
      std::string value = std::string(at % 3 == 0 ? "\xC3\xA9" : "") + std::string(at, 'v');
      value += special;
      value += "tail \xFF end";
      bytes += "1 NOTE " + value + "\n";
    }
  }
  bytes += "0 TRLR\n";
  for (int32_t size : {20000, 700, 333}) {
    expect_alike_fast_or_not(bytes, size, gedcom_read_record_growing);
  }
}

// Lines of every kind the reader tells apart, drawn in a fixed pseudo-random order: usual ones
// and ones with identifiers, long or odd tags, NULs, controls and high bytes, each kind of line
// end, stray bytes, Ctrl-Z and blank lines between lines, level jumps, long level numbers and
// levels that end a record.
std::string mixed_lines(int count) {
  using namespace std::string_literals;  // the kinds hold NULs
  const std::string kinds[] = {
      "1 NAME Ann /Lee/\n"s, "2 DATE 1 JAN 1900\r\n"s, "2 PLAC Z\xC3\xBCrich\n\r"s,
      "1 SEX F\r"s, "3 NOTE a\tb\x01" "c\n"s, "1 @N1@ NOTE x\n"s, "2 CONT v\0w\n"s,
      "1 TAGTAGTAGTAGTAGTAGTAGTAGTAGTAGT x\n"s, "1 TAGTAGTAGTAGTAGTAGTAGTAGTAGTAGTA\n"s,
      "1 T\xE9G v\n"s, "1 TAG\x01 v\n"s, "2  \t SOUR @S1@\n"s, "1 BIRT\n\n\n"s,
      "1 DEAT\n\x1A \0"s, "1 CHAN\n ?? "s, "4 DEEP jump\n"s, "12345 LONG\n"s, "1\n"s,
      "1 \n"s, "0 @I9@ INDI\n"s, "0 HEAD\n"s,
      "1 NOTE 0123456789012345678901234567890123456789\n"s, "2 X\0\n"s, "1\x0bVT x\n"s,
      "2 \x0c FF\n"s, "2 CONT a\0b\0c\n"s, "2 @N1 open\n"s, "1 @ABCDEFGHIJKLMNOPQ@ X\n"s,
      "0 @F12@ FAM\r\n"s, "0 @@ NOTE\n"s, "0 @I\xC3@ INDI\n"s, "0 @X@TAG v\n"s,
      "0 @ABCDEFGHIJKLMNOP@ INDI\n"s, "0 @ABCDEFGHIJKLMNO@ INDI\n"s, "0 @I1@\n"s,
      "0 @I\x01@ INDI\n"s, "0 @I1@ T\xE9G\n"s, "0 @I1@ NOTE a\0b\n \x02"s, "00 @I2@ INDI\n"s};
  std::string out;
  uint32_t state = 12345;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    out += kinds[(state >> 16) % std::size(kinds)];
  }
  return out + "0 TRLR";
}

// The usual lines taken straight from the stream's bytes read as the byte by byte way reads
// them: same trees, statuses, reports, position and reads counted, from bytes in memory and
// from a file whose blocks cut lines anywhere, with buffers that run out anywhere.
TEST_F(Reader, MixedLinesReadTheSameWithOrWithoutTheFastPaths) {
  ScratchDir dir("mixed");
  const std::string bytes = mixed_lines(5000);
  ASSERT_GT(bytes.size(), 2u * 32768);  // three blocks of a file stream
  dir.write("mixed.ged", bytes);
  for (ReadFunction read : {gedcom_read_record, gedcom_read_record_growing}) {
    for (int32_t size : {20000, 500, 97}) {
      for (bool file : {false, true}) {
        struct Run {
          Records records;
          std::vector<int> reports;
          int64_t position;
          std::vector<int> lengths;  // every node's text length, which its text cannot show
          int reads;
        };
        auto run = [&](bool fast) {
          ScopedFastPaths paths(fast);
          platform_fail_none();
          clear_reported();
          ByteStream* in = file ? stream_open("mixed.ged", "rb")
                                : stream_open_bytes(bytes.data(), bytes.size());
          Run out;
          for (int16_t status = kReadMore; status == kReadMore;) {
            GedNode* root = read(in, &status, size);
            out.records.statuses.push_back(status);
            if (root == nullptr || status == kReadEnd) break;
            out.records.trees.push_back(tree_text(root));
            for (GedNode* at = root; at != nullptr; at = gednode_next(at)) {
              out.lengths.push_back(at->textLength);
            }
          }
          out.reports = reported();
          out.position = stream_tell(in);
          out.reads = platform_op_count(PlatformOp::ReadByte);
          stream_close(in);
          return out;
        };
        Run uncounted = run(false);
        Run counted = run(true);
        const std::string where = std::to_string(size) + (file ? " file" : " bytes");
        if (read == gedcom_read_record_growing) {
          EXPECT_EQ(kReadLast, uncounted.records.statuses.back()) << where;
        }
        EXPECT_EQ(counted.records.trees, uncounted.records.trees) << where;
        EXPECT_EQ(counted.records.statuses, uncounted.records.statuses) << where;
        EXPECT_EQ(counted.reports, uncounted.reports) << where;
        EXPECT_EQ(counted.position, uncounted.position) << where;
        EXPECT_EQ(counted.lengths, uncounted.lengths) << where;
        EXPECT_EQ(counted.reads, uncounted.reads) << where;
      }
    }
  }
}

// A fault sweep covers the fast paths: whichever read fails, once or for good, the records,
// the reports and where the stream stops are those of the byte by byte reader failing the
// same read.
TEST_F(Reader, EachFailedReadEndsAlikeWithOrWithoutTheFastPaths) {
  const std::string bytes = mixed_lines(40);
  struct Run {
    Records records;
    std::vector<int> reports;
    int64_t position;
    int reads;
  };
  auto run = [&](bool fast, int n, bool persist) {
    ScopedFastPaths paths(fast);
    platform_fail_none();
    if (n > 0) platform_fail_nth(PlatformOp::ReadByte, n, persist);
    clear_reported();
    mempool_reset();
    BytesStream in(bytes);
    Run out{read_all(in.get(), 300, gedcom_read_record_growing), {}, stream_tell(in.get()),
            platform_op_count(PlatformOp::ReadByte)};
    out.reports = reported();
    platform_fail_none();
    return out;
  };
  const int reads = run(true, 0, false).reads;
  ASSERT_GT(reads, static_cast<int>(bytes.size()));
  for (int n = 1; n <= reads + 1; ++n) {
    for (bool persist : {false, true}) {
      Run slow = run(false, n, persist);
      Run fast = run(true, n, persist);
      const std::string what = "read " + std::to_string(n) + (persist ? " and later" : "");
      ASSERT_EQ(fast.records.trees, slow.records.trees) << what;
      ASSERT_EQ(fast.records.statuses, slow.records.statuses) << what;
      ASSERT_EQ(fast.reports, slow.reports) << what;
      ASSERT_EQ(fast.position, slow.position) << what;
    }
  }
}

// A buffer of every size from too small to ample: a usual line that would take the last free
// byte is the end of the room either way.
TEST_F(Reader, UsualLinesRunOutOfRoomWhereTheByteByByteReadDoes) {
  const std::string bytes = "0 @I1@ INDI\n1 NAME Ann /Lee/\n2 GIVN Ann\n1 SEX F\n0 TRLR\n";
  for (ReadFunction read : {gedcom_read_record, gedcom_read_record_growing}) {
    for (int32_t size = 1; size <= static_cast<int32_t>(bytes.size()) + 4; ++size) {
      expect_alike_fast_or_not(bytes, size, read);
    }
  }
}

TEST_F(Reader, TheLargestCorpusRecordDoesNotFitTheFixedBuffer) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  ByteStream* in = stream_open(corpus_path("queen.ged").c_str(), "rb");
  ASSERT_NE(nullptr, in);
  Records r = read_all(in, 20000, gedcom_read_record, true);
  stream_close(in);
  EXPECT_EQ(kReadTooBig, r.statuses.back());
  EXPECT_EQ((std::vector<int>{304}), reported());
}

}  // namespace
