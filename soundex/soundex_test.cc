/*
 * Named rows pin the codes of particular spellings and the results of comparing pairs, while a
 * random test checks properties that hold for whatever name it draws. The two complement each
 * other: the random test compares the coder with itself, so a wrong digit in the chart would pass
 * it and only a row could catch it. The random test also hands the coder a guarded buffer of its
 * own, to see how many bytes are written, and uses code_of for the altered spellings.
 */
#include "soundex/soundex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// A missing NUL after the six characters lengthens the result, so that it equals no expected code.
// The name goes in through c_str(), so a NUL inside it would end it early.
std::string code_of(const std::string& name) {
  char code[7];
  soundex_code(name.c_str(), code);
  return std::string(code, 6) + (code[6] == '\0' ? "" : "<no terminator>");
}

struct CodeCase {
  const char* name;
  // A std::string because some rows are built at run time, such as the thousand X's.
  std::string input;
  const char* code;
};

// Case rows print as their names, so that CTest lists them readably.
void PrintTo(const CodeCase& row, std::ostream* out) { *out << row.name; }

class SoundexCode : public testing::TestWithParam<CodeCase> {};

TEST_P(SoundexCode, GivesTheCodeOfTheName) {
  EXPECT_EQ(GetParam().code, code_of(GetParam().input)) << GetParam().input;
}

// Moskowitz shows the usual path: M 6, S 4, K 5, W 7 and TZ 4, the vowels nothing, then a zero to
// fill six places. Schwarzenegger overfills them: SCH 4, W 7, RZ 94, N 6, GG 5, and the 9 of the
// last R is dropped. In Xx the start code 5 merges with the 5 of the second X's 54, which leaves
// 54. L-L keeps both 8s because the hyphen holds a position with an empty slot; the blank in L L
// holds none.
INSTANTIATE_TEST_SUITE_P(Names, SoundexCode, testing::Values(
    CodeCase{"moskowitz", "Moskowitz", "645740"},
    CodeCase{"auerbach", "Auerbach", "097500"},
    CodeCase{"peters", "Peters", "739400"},
    CodeCase{"petersen", "Petersen", "739460"},
    CodeCase{"lipshitz", "Lipshitz", "874400"},
    CodeCase{"smith", "Smith", "463000"},
    CodeCase{"smithAfterBlanks", "   Smith", "463000"},
    CodeCase{"lowerAndMixedCase", "sMiTh", "463000"},
    // No code: nothing left once the blanks are gone, or the first byte is not a letter.
    CodeCase{"empty", "", "------"},
    CodeCase{"onlyBlanks", "    ", "------"},
    CodeCase{"apostropheFirst", "'t Hooft", "------"},
    CodeCase{"digits", "123", "------"},
    CodeCase{"highByteFirst", "\x80" "bel", "------"},
    CodeCase{"tabFirst", "\tSmith", "------"},
    // Blanks vanish and groups run across them; every other byte keeps a position, no digit.
    CodeCase{"vanDyke", "van Dyke", "763500"},
    CodeCase{"groupAcrossBlank", "Sch midt", "463000"},
    CodeCase{"oBrien", "O'Brien", "079600"},
    CodeCase{"smithJones", "Smith-Jones", "463564"},
    CodeCase{"blankLetsNeighboursMerge", "L L", "800000"},
    CodeCase{"hyphenKeepsNeighboursApart", "L-L", "880000"},
    CodeCase{"tabKeepsNeighboursApart", "L\tL", "880000"},
    CodeCase{"digitKeepsNeighboursApart", "L1L", "880000"},
    CodeCase{"highByteKeepsNeighboursApart", "L\xE9L", "880000"},
    // More than six digits.
    CodeCase{"schwarzenegger", "Schwarzenegger", "479465"},
    CodeCase{"abramowitz", "Abramowitz", "079674"},
    // X.
    CodeCase{"alexander", "Alexander", "085463"},
    CodeCase{"wexler", "Wexler", "754890"},
    CodeCase{"xu", "Xu", "500000"},
    CodeCase{"oxley", "Oxley", "054800"},
    CodeCase{"xAfterX", "Xx", "540000"},
    // Start codes.
    CodeCase{"stein", "Stein", "260000"},
    CodeCase{"shtern", "Shtern", "296000"},
    CodeCase{"zdanowicz", "Zdanowicz", "267400"},
    CodeCase{"szczepanski", "Szczepanski", "276450"},
    CodeCase{"euler", "Euler", "189000"},
    CodeCase{"ayers", "Ayers", "094000"},
    CodeCase{"iannucci", "Iannucci", "165000"},
    CodeCase{"longestGroupFirst", "Schtschuk", "250000"},
    CodeCase{"longestGroupInside", "Aschtsch", "040000"},
    // H and Y.
    CodeCase{"hyams", "Hyams", "564000"},
    CodeCase{"ahearn", "Ahearn", "059600"},
    CodeCase{"mahler", "Mahler", "689000"},
    CodeCase{"yankelewicz", "Yankelewicz", "165874"},
    // Vowel pairs.
    CodeCase{"beyer", "Beyer", "719000"},
    CodeCase{"stanley", "Stanley", "268000"},
    CodeCase{"hajduk", "Hajduk", "553500"},
    // One code only.
    CodeCase{"jackson", "Jackson", "554600"},
    CodeCase{"tsai", "Tsai", "340000"},
    CodeCase{"iorio", "Iorio", "090000"},
    // Merging neighbours.
    CodeCase{"lloyd", "Lloyd", "830000"},
    CodeCase{"kleinmann", "Kleinmann", "586660"},
    CodeCase{"mnich", "Mnich", "665000"},
    CodeCase{"mnBetweenGroups", "Nmn", "666000"},
    CodeCase{"bachkin", "Bachkin", "755600"},
    CodeCase{"hofbauer", "Hofbauer", "577900"},
    CodeCase{"czsan", "Czsan", "460000"},
    CodeCase{"zhukov", "Zhukov", "457000"},
    // Longer than 39 positions: the letters at the far end still count.
    CodeCase{"lettersAfterFiftyApostrophes", "A" + std::string(50, '\'') + "Bob", "077000"},
    CodeCase{"thousandXs", std::string(1000, 'X'), "545454"},
    CodeCase{"thousandXsAfterA", "A" + std::string(1000, 'x'), "054545"},
    CodeCase{"blanksAtEveryOtherPlace", "S c h w a r z e n e g g e r ", "479465"}),
  [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
  const char* name;
  // Plain pointers, so that a row can pass a null name.
  const char* first;
  const char* second;
  int result;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// row type.
void PrintTo(const CompareCase& row, std::ostream* out) { *out << row.name; }

class SoundexCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(SoundexCompare, OrdersByCodeAndPutsUncodedFirstNamesAbove) {
  EXPECT_EQ(GetParam().result, soundex_compare(GetParam().first, GetParam().second));
}

// A hyphen sorts below the digits, so a coded first name compares above an uncoded second one by
// its bytes alone. An uncoded first name gives 1 by a rule of its own, even against an equal code,
// so swapping the arguments does not always negate the result.
INSTANTIATE_TEST_SUITE_P(Pairs, SoundexCompare, testing::Values(
    CompareCase{"sameCode", "Smith", "Schmidt", 0},
    CompareCase{"greater", "Moskowitz", "Smith", 1},
    CompareCase{"less", "Smith", "Moskowitz", -1},
    CompareCase{"lessByLastDigit", "Peters", "Petersen", -1},
    CompareCase{"uncodedFirst", "'t Hooft", "Smith", 1},
    CompareCase{"uncodedSecond", "Smith", "'t Hooft", 1},
    CompareCase{"bothUncoded", "123", "", 1},
    CompareCase{"nullFirst", nullptr, "Smith", 1},
    CompareCase{"nullSecond", "Smith", nullptr, 1}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(Soundex, NullNameCountsAsEmpty) {
  // Filled with x beforehand, so the hyphens can only come from the call.
  char code[7] = "xxxxxx";
  soundex_code(nullptr, code);
  EXPECT_STREQ("------", code);
}

// Looks at the six code characters only, both bounds included; the caller checks the terminator
// first.
bool all_of(const char* code, char lo, char hi) {
  for (int i = 0; i < 6; ++i) {
    if (code[i] < lo || code[i] > hi) return false;
  }
  return true;
}

// Random byte strings, letters and blanks weighted up so that groups and merges occur. Each
// name must give six digits or six hyphens in exactly 7 bytes, hyphens only when its first
// byte after the blanks is no letter, and the same code with blanks added anywhere, with its
// letters in the other case, or with a non-letter appended.
TEST(Soundex, RandomNamesAlwaysGiveAWholeCodeThatBlanksCaseAndTrailingBytesLeaveAlone) {
  // A fixed seed, so a failing name comes up again on the next run.
  std::mt19937 random(20240611u);
  const char kGuard = '\x5A';
  for (int round = 0; round < 300000; ++round) {
    std::string name;
    // Every hundredth name has 400 bytes, far beyond the coder's eight-position window; the others
    // have 0 to 60, so empty names occur too.
    const int n = round % 100 == 0 ? 400 : static_cast<int>(random() % 61);
    for (int i = 0; i < n; ++i) {
      // The remainder picks the kind of byte and the bits from 8 up pick its value, which keeps
      // the two choices apart.
      const uint32_t r = random();
      const uint32_t kind = r % 10;
      if (kind < 6) {
        name += static_cast<char>((kind < 3 ? 'A' : 'a') + (r >> 8) % 26);
      } else if (kind < 8) {
        name += kind == 6 ? ' ' : 'X';
      } else {
        // Gives 1 to 255 and never 0, since a NUL would cut the name short in c_str().
        name += static_cast<char>(1 + (r >> 8) % 255);
      }
    }
    // One byte more than the coder may write: byte 6 must turn from guard to NUL, and byte 7 must
    // still be the guard.
    char code[8];
    std::memset(code, kGuard, sizeof code);
    soundex_code(name.c_str(), code);
    ASSERT_EQ('\0', code[6]) << name;
    ASSERT_EQ(kGuard, code[7]) << name;
    // Skips only 0x20, as the coder does; a leading tab counts as the first byte and calls for
    // hyphens.
    const size_t firstByte = name.find_first_not_of(' ');
    const char first = firstByte == std::string::npos ? '\0' : name[firstByte];
    const bool letterFirst = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (letterFirst) {
      ASSERT_TRUE(all_of(code, '0', '9')) << name << " gave " << code;
    } else {
      ASSERT_STREQ("------", code) << name;
    }

    std::string blanked;
    std::string flipped;
    for (char c : name) {
      // A blank may land inside a group such as SCH, which must still be read as one.
      if (random() % 10 == 0) blanked += ' ';
      blanked += c;
      const bool lower = c >= 'a' && c <= 'z';
      const bool upper = c >= 'A' && c <= 'Z';
      flipped += lower ? static_cast<char>(c - 'a' + 'A') : upper ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string whole(code);
    ASSERT_EQ(whole, code_of(blanked)) << name;
    ASSERT_EQ(whole, code_of(flipped)) << name;
    // The hyphen's empty slot pushes out the last held digit, which otherwise waits for the end of
    // the name; both ways must give the same code.
    ASSERT_EQ(whole, code_of(name + "-")) << name;
  }
}

}  // namespace
