/*
 * Drives the date phrase parser with tables of phrases whose day, month, year, flags and saved
 * word are known, then with odd lines, cut lines, copies and real GEDCOM files. Parses go through
 * parse_exact, apart from the one of a null line, and expect_invariants judges the results.
 * Because it needs no expected answer, it also serves the cut and corpus tests, where the right
 * date of each input is not written down. The month lookup is also called directly, with word
 * bounds chosen by the test.
 */
#include "dates/ged_date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

// The parser sets these two bits together whenever the phrase starts with neither a month name nor
// a number from 1 to 31. A month without a day, such as OCT 1582, has kDateNoDay alone.
constexpr uint8_t kYearOnly = kDateYearOnly | kDateNoDay;
constexpr uint8_t kKept = kYearOnly | kDateTextKept;

// The line is copied into a buffer of exactly its size, so that the address sanitizer sees any
// read past its NUL.
GedDate parse_exact(const std::string& line) {
  // The extra byte is for the NUL. A line must hold no NUL of its own, because the comparison
  // below reads the copy back only as far as its first one.
  std::unique_ptr<char[]> copy(new char[line.size() + 1]);
  std::memcpy(copy.get(), line.c_str(), line.size() + 1);
  GedDate date(copy.get());
  EXPECT_EQ(line, copy.get()) << "the line was changed";
  // The buffer is freed on return, yet the result stays valid: the saved word is an array inside
  // GedDate, not a pointer into the line.
  return date;
}

// The rules that every parse keeps, whatever the phrase.
void expect_invariants(const GedDate& d, const std::string& line) {
  int qualifiers = d.about() + d.before() + d.after();
  EXPECT_LE(qualifiers, 1) << line;
  EXPECT_TRUE(qualifiers == 0 || d.yearOnly()) << line;
  EXPECT_TRUE(!d.yearOnly() || d.noDay()) << line;
  EXPECT_TRUE(!d.textKept() || (d.yearOnly() && d.noDay())) << line;
  EXPECT_TRUE(d.textKept() || d.text[0] == '\0') << line;
  // 0x60 covers the two bits that no kDate constant uses; a new flag placed there needs this mask
  // changed.
  EXPECT_EQ(0, d.flags & 0x60) << line;
  EXPECT_LE(std::strlen(d.text), 15u) << line;
  // Rebuilding the date from its three fields shows that the parser computed the day number and
  // weekday after its last change to them. This covers month 13 and day 1000 too, which the parser
  // lets through. The constructor takes the month first, unlike PhraseCase.
  CalendarDate same(d.month, d.day, d.year);
  EXPECT_EQ(same.dayNumber, d.dayNumber) << line;
  EXPECT_EQ(same.weekday, d.weekday) << line;
}

struct PhraseCase {
  // Becomes part of the test's name, so it must be unique within its suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* phrase;  // after "2 DATE "
  int day, month, year;
  uint8_t flags;
  const char* text;
};
// GoogleTest finds this by argument lookup and prints the name instead of the bytes of the struct.
void PrintTo(const PhraseCase& c, std::ostream* os) { *os << c.name; }
class GedDatePhrase : public testing::TestWithParam<PhraseCase> {};

TEST_P(GedDatePhrase, GivesItsFieldsFlagsAndText) {
  const PhraseCase& c = GetParam();
  std::string line = std::string("2 DATE ") + c.phrase;
  GedDate d = parse_exact(line);
  EXPECT_EQ(c.day, d.day);
  EXPECT_EQ(c.month, d.month);
  EXPECT_EQ(c.year, d.year);
  EXPECT_EQ(c.flags, d.flags);
  EXPECT_STREQ(c.text, d.text);
  expect_invariants(d, line);
}

// One or more phrases for each form the parser knows. Month 13 marks a day whose second word names
// no month. A kept word does not always mean year 0: 1492 is stored as the year and also saved,
// being outside 1500 to 1999, while CA has two characters, matches no qualifier and leaves the
// year 0.
INSTANTIATE_TEST_SUITE_P(Typical, GedDatePhrase, testing::Values(
    PhraseCase{"dayFirst", "15 OCT 1582", 15, 10, 1582, 0, ""},
    PhraseCase{"lowerCaseMonth", "15 oct 1582", 15, 10, 1582, 0, ""},
    PhraseCase{"firstOfJanuary", "1 JAN 2000", 1, 1, 2000, 0, ""},
    PhraseCase{"monthFirst", "OCT 15 1582", 15, 10, 1582, 0, ""},
    PhraseCase{"monthFirstComma", "OCT 15, 1582", 15, 10, 1582, 0, ""},
    PhraseCase{"monthAndYear", "OCT 1582", 1, 10, 1582, kDateNoDay, ""},
    PhraseCase{"longMonthWord", "Sept 1850", 1, 9, 1850, kDateNoDay, ""},
    PhraseCase{"noMonthName", "15 XYZ 1850", 15, 13, 1850, 0, ""},
    PhraseCase{"bareYear", "1850", 1, 1, 1850, kYearOnly, ""},
    PhraseCase{"doubleYear", "1850/51", 1, 1, 1850, kYearOnly, ""},
    PhraseCase{"abt", "ABT 1850", 1, 1, 1850, kYearOnly | kDateAbout, ""},
    PhraseCase{"about", "ABOUT 1850", 1, 1, 1850, kYearOnly | kDateAbout, ""},
    PhraseCase{"cir", "CIR 1850", 1, 1, 1850, kYearOnly | kDateAbout, ""},
    PhraseCase{"caDot", "CA. 1850", 1, 1, 1850, kYearOnly | kDateAbout, ""},
    PhraseCase{"bef", "BEF 1850", 1, 1, 1850, kYearOnly | kDateBefore, ""},
    PhraseCase{"aft", "AFT 1850", 1, 1, 1850, kYearOnly | kDateAfter, ""},
    PhraseCase{"earlyYear", "1492", 1, 1, 1492, kKept, "1492"},
    PhraseCase{"lateYear", "2001", 1, 1, 2001, kKept, "2001"},
    PhraseCase{"negativeYear", "-50", 1, 1, -50, kKept, "-50"},
    PhraseCase{"caWithoutDot", "CA 1850", 1, 1, 0, kKept, "CA"},
    PhraseCase{"range", "FROM 1850 TO 1860", 1, 1, 0, kKept, "FROM"},
    PhraseCase{"remark", "(illegible)", 1, 1, 0, kKept, "(illegible)"}),
  [](const auto& info) { return std::string(info.param.name); });

// Values on both sides of each limit, and phrases whose result may surprise. After a month, only a
// number above 1000 is a year, so OCT 1000 gives day 1000. A qualifier reads just the next word,
// so ABT 15 OCT 1850 gives year 15. Years are 16 bits wide: 70000 - 65536 = 4464. A two-word
// phrase starting with a year, such as 1850 BC, is kept as text with year 0.
INSTANTIATE_TEST_SUITE_P(Edges, GedDatePhrase, testing::Values(
    PhraseCase{"year1500IsPlain", "1500", 1, 1, 1500, kYearOnly, ""},
    PhraseCase{"year1999IsPlain", "1999", 1, 1, 1999, kYearOnly, ""},
    PhraseCase{"year1499IsKept", "1499", 1, 1, 1499, kKept, "1499"},
    PhraseCase{"year2000IsKept", "2000", 1, 1, 2000, kKept, "2000"},
    PhraseCase{"year500IsKept", "500", 1, 1, 500, kKept, "500"},
    PhraseCase{"smallNumberIsADay", "25 DEC 1990", 25, 12, 1990, 0, ""},
    PhraseCase{"day31", "31 Dec 1990", 31, 12, 1990, 0, ""},
    PhraseCase{"dayZeroIsKept", "0 OCT 1582", 1, 1, 0, kKept, "0"},
    PhraseCase{"day32IsKept", "32 OCT 1582", 1, 1, 0, kKept, "32"},
    PhraseCase{"month1000IsADay", "OCT 1000", 1000, 10, 0, 0, ""},
    PhraseCase{"month1001IsAYear", "OCT 1001", 1, 10, 1001, kDateNoDay, ""},
    PhraseCase{"lowerQualifier", "abt 1850", 1, 1, 1850, kYearOnly | kDateAbout, ""},
    PhraseCase{"circa", "Circa 1850", 1, 1, 1850, kYearOnly | kDateAbout, ""},
    PhraseCase{"before", "before 1850", 1, 1, 1850, kYearOnly | kDateBefore, ""},
    PhraseCase{"cDotIsNoQualifier", "C. 1850", 1, 1, 0, kKept, "C."},
    PhraseCase{"qualifiedEarlyYear", "ABT 1492", 1, 1, 1492, kYearOnly | kDateAbout, ""},
    PhraseCase{"longWordCut", "Somewhere_in_the_1850s", 1, 1, 0, kKept, "Somewhere_in_th"},
    PhraseCase{"trailingEraIgnored", "15 OCT 1582 BC", 15, 10, 1582, 0, ""},
    PhraseCase{"eraAfterBareYear", "1850 BC", 1, 1, 0, kKept, "1850"},
    PhraseCase{"minusSignYear", "15 OCT -50", 15, 10, -50, 0, ""},
    PhraseCase{"twoDigitYear", "15 OCT 82", 15, 10, 82, 0, ""},
    PhraseCase{"qualifierThenMonth", "ABT OCT 1850", 1, 1, 0, kYearOnly | kDateAbout, ""},
    PhraseCase{"qualifierThenDate", "ABT 15 OCT 1850", 1, 1, 15, kYearOnly | kDateAbout, ""},
    PhraseCase{"bet", "BET 1850 AND 1860", 1, 1, 0, kKept, "BET"},
    PhraseCase{"est", "EST 1850", 1, 1, 0, kKept, "EST"},
    PhraseCase{"yearWraps", "15 OCT 70000", 15, 10, 4464, 0, ""},
    PhraseCase{"spaceRuns", "  15   OCT    1582  ", 15, 10, 1582, 0, ""},
    PhraseCase{"tabBelongsToTheWord", "15\tOCT 1582", 15, 13, 0, 0, ""},
    PhraseCase{"leadingTabIsWhite", "\t1850", 1, 1, 1850, kYearOnly, ""},
    PhraseCase{"monthWordPrefix", "Marchmont 3 1850", 3, 3, 1850, 0, ""}),
  [](const auto& info) { return std::string(info.param.name); });

// Phrases that end before their form has read all its words: a missing word reads as a word
// without digits and without a month name.
INSTANTIATE_TEST_SUITE_P(Short, GedDatePhrase, testing::Values(
    PhraseCase{"monthAlone", "OCT", 1, 10, 0, kDateNoDay, ""},
    PhraseCase{"wordNamingAMonthAlone", "Deceased", 1, 12, 0, kDateNoDay, ""},
    PhraseCase{"monthAndDay", "OCT 15", 15, 10, 0, 0, ""},
    PhraseCase{"dayAlone", "15", 15, 13, 0, 0, ""},
    PhraseCase{"dayAndMonth", "15 OCT", 15, 10, 0, 0, ""},
    PhraseCase{"qualifierAlone", "ABT", 1, 1, 0, kYearOnly | kDateAbout, ""},
    PhraseCase{"noPhrase", "", 1, 1, 0, kKept, ""}),
  [](const auto& info) { return std::string(info.param.name); });

// The third line begins with a day and a month, which must still be skipped as level and tag. 15
// October 1582 is the first Gregorian day, a Friday, so the day number and weekday are checked
// right at the change of calendar.
TEST(GedDate, TheFirstTwoWordsAreSkippedWhateverTheyHold) {
  for (const char* line : {"2 DATE 15 OCT 1582", "   0   X   15 OCT 1582", "15 OCT 15 OCT 1582",
                           "@I1@ BIRT 15 OCT 1582"}) {
    GedDate d = parse_exact(line);
    EXPECT_EQ(15, d.day) << line;
    EXPECT_EQ(10, d.month) << line;
    EXPECT_EQ(1582, d.year) << line;
    EXPECT_EQ(2299160u, d.dayNumber) << line;
    EXPECT_EQ(6, d.weekday) << line;
  }
}

// Each absent word is an empty range at the NUL, so the parse falls through to its last case and
// saves a word of length 0. The text flag is therefore set although text is empty.
TEST(GedDate, LinesWithoutAPhraseKeepAnEmptyWord) {
  for (const char* line : {"", "2", "2 DATE", "2 DATE   ", "     "}) {
    GedDate d = parse_exact(line);
    EXPECT_EQ(kKept, d.flags) << line;
    EXPECT_STREQ("", d.text) << line;
    EXPECT_EQ(0, d.year) << line;
  }
  // A null line is read as an empty one.
  GedDate none(nullptr);
  EXPECT_EQ(kKept, none.flags);
}

TEST(GedDate, EveryCutOfALineStaysInsideIt) {
  for (std::string full : {"2 DATE 15 OCT 1582 BC", "2 DATE OCT 15, 1582", "2 DATE ABT 1850",
                           "2 DATE FROM 1850 TO 1860", "2 DATE (a remark longer than fifteen)"}) {
    // The bound is inclusive so that the whole line is tried as well as the empty one. A cut can
    // change the meaning, as 15 cut to 1 does, so only the general rules are checked.
    for (size_t n = 0; n <= full.size(); ++n) expect_invariants(parse_exact(full.substr(0, n)), full);
  }
}

TEST(GedDate, MonthsMatchOnThreeLettersInAnyCase) {
  // The last literal is split because C is a hex digit and would otherwise be read as part of the
  // \x93 escape. Its accented letter takes two bytes, so the first three characters compared are
  // not OCT.
  struct Row { const char* word; int16_t month; } rows[] = {
      {"OCT", 10}, {"Oct.", 10}, {"October", 10}, {"OCTOBRE", 10}, {"oCt", 10}, {"jan", 1},
      {"FEBRUARY", 2}, {"Mar", 3}, {"apr", 4}, {"MAYBE", 5}, {"Jun", 6}, {"jul", 7},
      {"Aug", 8}, {"SEPT", 9}, {"nov", 11}, {"December", 12}, {"OC", 0}, {"", 0},
      {"O.C", 0}, {"Okt", 0}, {"15", 0}, {"\xC3\x93" "CT", 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(row.month, ged_date_month(row.word, row.word + std::strlen(row.word))) << row.word;
  }
  const char* cut = "OCTOBER";
  // The third letter is in memory but outside the range, so a match here would mean that the end
  // was ignored.
  EXPECT_EQ(0, ged_date_month(cut, cut + 2));  // nothing beyond the end is looked at
}

TEST(GedDate, ACopyKeepsFlagsAndText) {
  GedDate original = parse_exact("2 DATE (illegible)");
  GedDate copy(original);
  EXPECT_EQ(original.flags, copy.flags);
  EXPECT_STREQ("(illegible)", copy.text);
  GedDate assigned = parse_exact("2 DATE 15 OCT 1582");
  // Assigning over a full date must replace the flags and the inherited day number too, not just
  // the calendar fields.
  assigned = parse_exact("2 DATE ABT 1850");
  EXPECT_EQ(kYearOnly | kDateAbout, assigned.flags);
  EXPECT_EQ(1850, assigned.year);
  EXPECT_EQ(CalendarDate(1, 1, 1850).dayNumber, assigned.dayNumber);
}

TEST(GedDate, EveryDatePhraseOfTheCorpusKeepsTheRules) {
  // Skips rather than fails, so the suite can run where the sample files are absent.
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  int phrases = 0;
  for (const char* name : {"royal92.ged", "kennedy.ged", "queen.ged", "TGC55C.ged",
                           "555SAMPLE.GED", "allged.ged", "shakespeare.ged", "pres2020.ged"}) {
    std::string bytes = read_file(corpus_path(name));
    std::stringstream lines(bytes);
    for (std::string line; std::getline(lines, line, '\n');) {
      std::stringstream parts(line);
      // Splitting at LF first and CR second handles files with LF, CR LF or bare CR line ends; a
      // file with bare CR arrives as one long line and is cut here.
      for (std::string piece; std::getline(parts, piece, '\r');) {
        size_t tag = piece.find(" DATE ");
        if (tag == std::string::npos) continue;
        // Whatever stood before the tag is replaced by level 2, so the phrase is again the third
        // word. Text that merely contains DATE between spaces is parsed too, which is harmless
        // because the rules hold for any phrase.
        expect_invariants(parse_exact("2" + piece.substr(tag)), piece);
        ++phrases;
      }
    }
  }
  // Without a minimum the test would pass even if the files came back empty and nothing was
  // parsed.
  EXPECT_GT(phrases, 1000);
}

}  // namespace
