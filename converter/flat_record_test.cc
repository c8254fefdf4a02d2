/*
 * Pins down the 256-byte output lines through a real file rather than the record's private state.
 * Cases about output fill a local FlatRecord; write_lines sends it through a stream and cuts the
 * file into lines, and column picks one field out by its offset. Writing empties the record, so a
 * second write shows only what was stored since. Expected spouse order follows from spouseBucket:
 * lower buckets first, the newest first within a bucket.
 */
#include "converter/flat_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/library_test.h"

namespace {

// Writes the record into a file in a scratch directory and gives back its lines.
std::vector<std::string> write_lines(FlatRecord& record) {
  ScratchDir dir("flat");
  ByteStream* out = stream_open("flat.out", "wb");
  record.writeLines(out);
  // The stream is buffered, so it must be closed before the file is read back.
  stream_close(out);
  std::string all = dir.read("flat.out");
  std::vector<std::string> lines;
  for (size_t at = 0; at < all.size(); at += kLineLength) lines.push_back(all.substr(at, kLineLength));
  // A torn last line would still be pushed above as a short string; this check exposes it.
  EXPECT_EQ(0u, all.size() % kLineLength);
  return lines;
}

std::string column(const std::string& line, int c) {
  size_t at = 0;
  // The extra 1 is the blank after each column: kName starts at 4 + 1 + 6 + 1 = 12.
  for (int i = 0; i < c; ++i) at += static_cast<size_t>(kColumns[i].width) + 1;
  return line.substr(at, static_cast<size_t>(kColumns[c].width));
}

// Takes at most 30 bytes: for a longer text the unsigned subtraction would wrap to a huge count.
std::string padded(const std::string& text) { return text + std::string(30 - text.size(), ' '); }

// The 14 widths sum to 240; with 14 blanks that is 254, and CR LF makes 256.
TEST(FlatRecord, TheColumnsAddUpToA256ByteLine) {
  int total = 0;
  for (const ColumnSpec& c : kColumns) total += c.width + 1;
  EXPECT_EQ(kLineLength, total + 2);
}

TEST(FlatRecord, SpouseHashOfAbcIsBucketFour) {
  // The hash runs 0xC2, 0x140, 0x246 over the letters, and the terminating zero still rotates it,
  // to 0x48C = 1164; 1164 % 29 = 4.
  EXPECT_EQ(4, FlatRecord::spouseBucket("abc"));
  EXPECT_EQ(1, FlatRecord::spouseBucket(padded("Smith, Mary").c_str()));
  EXPECT_EQ(3, FlatRecord::spouseBucket(padded("Jones, Ann").c_str()));
  // A byte of 0x80 and above is taken as signed: its widening sets the high byte.
  EXPECT_NE(FlatRecord::spouseBucket("\x81"), FlatRecord::spouseBucket("\x01"));
}

TEST(FlatRecord, OneLinePerSpouseInBucketOrderWithTheOtherColumnsEqual) {
  FlatRecord record;
  record.setColumn(kName, "Doe, John", 30);
  record.addSpouse(padded("Jones, Ann").c_str());
  record.addSpouse(padded("Smith, Mary").c_str());
  record.addSpouse(padded("Smith, Mary").c_str());
  std::vector<std::string> lines = write_lines(record);
  ASSERT_EQ(3u, lines.size());
  // Bucket 1 precedes bucket 3, so Smith leads although Jones was added first; equal texts are
  // kept, not merged.
  EXPECT_EQ(padded("Smith, Mary"), column(lines[0], kSpouse));
  EXPECT_EQ(padded("Smith, Mary"), column(lines[1], kSpouse));
  EXPECT_EQ(padded("Jones, Ann"), column(lines[2], kSpouse));
  for (const std::string& line : lines) {
    EXPECT_EQ(padded("Doe, John"), column(line, kName));
    EXPECT_EQ("\r\n", line.substr(254));
  }
}

TEST(FlatRecord, WithinABucketTheNewestComesFirst) {
  // Two texts of one bucket: the one added last is written first.
  std::string a = padded("A");
  std::string b;
  // Searches for a colliding text instead of hard-coding one; both loops stop once b is set.
  for (char c = 'B'; c <= 'Z' && b.empty(); ++c) {
    for (char d = 'a'; d <= 'z' && b.empty(); ++d) {
      std::string t = padded(std::string{c, d});
      if (FlatRecord::spouseBucket(t.c_str()) == FlatRecord::spouseBucket(a.c_str())) b = t;
    }
  }
  ASSERT_FALSE(b.empty());
  FlatRecord record;
  record.addSpouse(a.c_str());
  record.addSpouse(b.c_str());
  std::vector<std::string> lines = write_lines(record);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(b, column(lines[0], kSpouse));
  EXPECT_EQ(a, column(lines[1], kSpouse));
}

TEST(FlatRecord, WritingEmptiesTheRecordAndLaterStoresReplaceEarlierOnes) {
  FlatRecord record;
  record.setColumn(kBirthPlace, "first", 30);
  record.setColumn(kBirthPlace, std::string(40, 'p').c_str(), 30);
  record.addSpouse("x");
  std::vector<std::string> first = write_lines(record);
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(std::string(30, 'p'), column(first[0], kBirthPlace));
  EXPECT_EQ(0, record.spouseCount());
  // Clearing resets the present flags but not the stored bytes, so this line is blank only because
  // formatLine goes by the flags.
  std::vector<std::string> second = write_lines(record);
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(std::string(254, ' ') + "\r\n", second[0]);
}

// The 16-bit count wraps to 0 at 65,536 (and is negative past 32,767): every one of that many
// spouses still gets its line.
TEST(FlatRecord, EachOf65536SpousesGetsALine) {
  // As a 16-bit count these give -32768, 0 and 1.
  for (int spouses : {32768, 65536, 65537}) {
    FlatRecord record;
    for (int i = 0; i < spouses; ++i) record.addSpouse(std::to_string(i).c_str());
    std::vector<std::string> lines = write_lines(record);
    ASSERT_EQ(static_cast<size_t>(spouses), lines.size()) << spouses;
    std::vector<bool> seen(static_cast<size_t>(spouses));
    for (const std::string& line : lines) {
      // Lines come in bucket order, so each number is ticked off rather than compared in sequence;
      // stoul stops at the padding.
      const size_t i = std::stoul(column(line, kSpouse));
      ASSERT_LT(i, seen.size());
      EXPECT_FALSE(seen[i]) << i;
      seen[i] = true;
    }
  }
}

TEST(FlatRecord, ALongSpouseTextIsCutToItsColumn) {
  FlatRecord record;
  record.addSpouse(std::string(45, 's').c_str());
  std::vector<std::string> lines = write_lines(record);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(std::string(30, 's'), column(lines[0], kSpouse));
  EXPECT_EQ(std::string(15, ' '), column(lines[0], kSurname));  // nothing spills over
}

TEST(FlatRecord, AUtf8SpouseTextIsCutBeforeACharacterThatWouldStraddleTheColumn) {
  FlatRecord record;
  const std::string ellipsis = "\xE2\x80\xA6";
  // 28 + 3 bytes would end at 31, past the column's 30, so the whole ellipsis is dropped and two
  // blanks fill in.
  record.addSpouse((std::string(28, 's') + ellipsis + "t").c_str());
  record.addSpouse((std::string(28, 'l') + "\x85" + "t").c_str());  // not UTF-8: by bytes
  std::vector<std::string> lines = write_lines(record);
  ASSERT_EQ(2u, lines.size());
  std::vector<std::string> shown = {column(lines[0], kSpouse), column(lines[1], kSpouse)};
  // Sorting makes the check independent of which buckets the two texts hash to.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::string(28, 'l') + "\x85" + "t", shown[0]);
  EXPECT_EQ(std::string(28, 's') + "  ", shown[1]);
}

// The width given cuts the text; the column keeps its own width, blanks after the text.
TEST(FlatRecord, AStoreNarrowerOrWiderThanItsColumnFillsExactlyTheColumn) {
  FlatRecord record;
  record.setColumn(kName, std::string(30, 'n').c_str(), 30);
  // The 27 bytes after "abc" must turn blank, not keep the earlier n's.
  record.setColumn(kName, "abcdef", 3);
  record.setColumn(kSex, "MALE", 40);
  record.setColumn(kSurname, nullptr, 15);
  record.setColumn(kSoundex, "", 6);
  std::vector<std::string> lines = write_lines(record);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("abc" + std::string(27, ' '), column(lines[0], kName));
  EXPECT_EQ("M", column(lines[0], kSex));
  EXPECT_EQ(std::string(15, ' '), column(lines[0], kSurname));
  EXPECT_EQ(std::string(6, ' '), column(lines[0], kSoundex));
  // Index 253 is the blank after the last column, just before CR LF.
  EXPECT_EQ(' ', lines[0][kLineLength - 3]);
}

}  // namespace
