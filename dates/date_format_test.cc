/*
 * Checks the texts of the numbered date styles by formatting known dates and phrases and comparing
 * whole strings, blanks included. Small helpers turn a phrase or three numbers into a date and
 * copy the text out of the shared result area before another call can overwrite it; the tables of
 * cases and the single tests build on them. Default style and options are global to the process,
 * so a fixture resets them around each test. A replaced operator new counts allocations for one
 * test, and the last test compares formatted phrases with stored corpus outputs when these are
 * present.
 */
#include "dates/date_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <ostream>
#include <string>

#include "tests/support/scratch.h"

// Counts the allocations of the whole test binary, for the test that the column path makes none.
namespace {
// Runs up from program start and is not reset, so a reader must take the difference between two
// moments.
int g_allocations = 0;
}  // namespace

// Kept out of line: inlined, the optimiser would pair each delete with a new and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
  // The library's default array forms of new forward to this one, so arrays are counted too. The
  // count rises before malloc runs, and a failed request counts as well.
  ++g_allocations;
  // malloc(0) may return null, which would look like a lack of memory here; one byte is asked for
  // instead.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both the plain and the sized delete must hand
// it to free.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Every test starts and ends with the settings the program runs with.
class DateFormat : public testing::Test {
 protected:
  void SetUp() override { restore(); }
  void TearDown() override { restore(); }
  // The setters write static state that outlives a test, so a style or option left on would change
  // the texts of whichever test runs next. Clearing one option leaves the other's bit alone, hence
  // a call for each.
  static void restore() {
    CalendarDate::setDefaultStyle(0);
    CalendarDate::setOption(kDateOptionTwoDigitYears, 0);
    CalendarDate::setOption(kDateOptionAbbreviatedNames, 0);
  }
};

// The GedDate constructor takes a whole GEDCOM line, so the phrase gets a level and tag in front.
// An empty phrase gives "2 DATE ".
GedDate phrase(const std::string& text) { return GedDate(("2 DATE " + text).c_str()); }

// Returns a copy. In style 9 the pointer may be the temporary date's own kept word, and the string
// is built from it before that date is destroyed.
std::string ged(const std::string& text, int16_t style) { return phrase(text).format(style); }

// Takes int so that the tables can use plain numbers; values must fit int16_t, or the casts change
// them. The constructor also sets the weekday, which styles 1 and 3 need.
std::string calendar(int month, int day, int year, int16_t style) {
  return CalendarDate(static_cast<int16_t>(month), static_cast<int16_t>(day),
                      static_cast<int16_t>(year))
      .format(style);
}

// The name becomes the suffix of the test's name, so it must be unique in its table and hold only
// letters, digits or underscores. The text is the full result, before any cut to the column.
struct ColumnCase {
  const char* name;
  const char* phrase;
  const char* text;
};
// GoogleTest finds this by argument lookup and prints the name in reports; without it, it would
// dump the struct's raw bytes.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }
class DateColumn : public DateFormat, public testing::WithParamInterface<ColumnCase> {};

// Runs each phrase by both routes, the date's own format and the function that goes straight from
// line to buffer, which must agree.
TEST_P(DateColumn, Style9) {
  EXPECT_EQ(GetParam().text, ged(GetParam().phrase, 9));
  char out[kDateTextSize];
  format_ged_date_line(("2 DATE " + std::string(GetParam().phrase)).c_str(), out);
  EXPECT_STREQ(GetParam().text, out);
}

// A missing day takes two blanks and the year at least four places: "1850" gives "  1850", and
// "MAR", with year 0, gives "  Mar   0". A kept word skips this layout, so "1492" has no leading
// blanks. A negative year shows neither sign nor era.
INSTANTIATE_TEST_SUITE_P(Phrases, DateColumn, testing::Values(
    ColumnCase{"full", "15 OCT 1582", "15Oct1582"},
    ColumnCase{"firstOfJanuary", "1 JAN 2000", "01Jan2000"},
    ColumnCase{"monthAndYear", "OCT 1582", "  Oct1582"},
    ColumnCase{"abt", "ABT 1850", "  ABT1850"},
    ColumnCase{"cir", "CIR 1850", "  ABT1850"},
    ColumnCase{"caDot", "CA. 1850", "  ABT1850"},
    ColumnCase{"bef", "BEF 1850", "  BEF1850"},
    ColumnCase{"aft", "AFT 1850", "  AFT1850"},
    ColumnCase{"bareYear", "1850", "  1850"},
    ColumnCase{"keptYear", "1492", "1492"},
    ColumnCase{"range", "FROM 1850 TO 1860", "FROM"},
    ColumnCase{"longerThanTheColumn", "(illegible)", "(illegible)"},
    ColumnCase{"twoDigitYear", "15 OCT 82", "15Oct  82"},
    ColumnCase{"negativeYear", "15 OCT -50", "15Oct  50"},
    ColumnCase{"qualifierThenMonth", "ABT OCT 1850", "  ABT   0"},
    ColumnCase{"noMonthName", "15 XYZ 1850", "15???1850"},
    ColumnCase{"monthAlone", "MAR", "  Mar   0"},
    ColumnCase{"wordNamingAMonthAlone", "Deceased", "  Dec   0"},
    ColumnCase{"noPhrase", "", ""}),
  [](const auto& info) { return std::string(info.param.name); });

struct StylesCase {
  const char* name;
  const char* phrase;
  const char* style0;
  const char* style5;
  const char* style7;
  const char* style8;
};
void PrintTo(const StylesCase& c, std::ostream* os) { *os << c.name; }
class DateStyles : public DateFormat, public testing::WithParamInterface<StylesCase> {};

TEST_P(DateStyles, WithBothOptionsOff) {
  const StylesCase& c = GetParam();
  EXPECT_EQ(c.style0, ged(c.phrase, 0));
  EXPECT_EQ(c.style5, ged(c.phrase, 5));
  EXPECT_EQ(c.style7, ged(c.phrase, 7));
  EXPECT_EQ(c.style8, ged(c.phrase, 8));
}

// Styles 0 and 5 fill the place of a missing day, so "OCT 1582" in style 5 is "October", four
// blanks, "1582"; style 7 leaves it out. Style 8 has no guard: for "ABT 1850" it joins "c. ",
// three blanks for the month and "1850", and for year 0 it prints three blanks and "   0".
INSTANTIATE_TEST_SUITE_P(Phrases, DateStyles, testing::Values(
    StylesCase{"full", "15 OCT 1582", "10/15/1582", "October 15 1582", "10/15/1582", "15Oct1582"},
    StylesCase{"monthAndYear", "OCT 1582", "10/  /1582", "October    1582", "10/1582", "Oct1582"},
    StylesCase{"bareYear", "1850", "  /1850", "    1850", "1850", "   1850"},
    StylesCase{"abt", "ABT 1850", "  /1850", "    1850", "1850", "c.    1850"},
    StylesCase{"bef", "BEF 1850", "  /1850", "    1850", "1850", "bef   1850"},
    StylesCase{"negativeYear", "15 OCT -50", "10/15/50 B.C.E.", "October 15 50 B.C.E.",
               "10/15/50 B.C.E.", "15Oct  50 B.C.E."},
    StylesCase{"yearZero", "FROM 1850 TO 1860", "invalid date", "invalid date", "invalid date",
               "      0"},
    StylesCase{"month13", "15 XYZ 1850", "invalid date", "invalid date", "invalid date",
               "15???1850"}),
  [](const auto& info) { return std::string(info.param.name); });

// The qualifier takes the month's place, and the blanks for the day follow. In style 0 "ABT 1850"
// is "c. " + "  /" + "1850", in style 5 "c. " + four blanks + "1850".
TEST_F(DateFormat, AbbreviatedNamesShowQualifiersAndShortNames) {
  EXPECT_EQ(1, CalendarDate::setOption(kDateOptionAbbreviatedNames, 1));
  EXPECT_EQ("c.   /1850", ged("ABT 1850", 0));
  EXPECT_EQ("c.     1850", ged("ABT 1850", 5));
  EXPECT_EQ("c. 1850", ged("ABT 1850", 7));
  EXPECT_EQ("bef1850", ged("BEF 1850", 7));
  EXPECT_EQ("aft  /1850", ged("AFT 1850", 0));
  EXPECT_EQ("Oct 15 1582", ged("15 OCT 1582", 5));
  EXPECT_EQ("     /1850", ged("1850", 0));   // three blanks for no qualifier in style 0 ...
  EXPECT_EQ("       1850", ged("1850", 5));  // ... and in style 5 ...
  EXPECT_EQ("1850", ged("1850", 7));         // ... but none in style 7
  EXPECT_EQ("15Oct1582", ged("15 OCT 1582", 9));  // the compact styles are unchanged
  EXPECT_EQ("c.    1850", ged("ABT 1850", 8));
  EXPECT_EQ("Fri", calendar(10, 15, 1582, 1));
  EXPECT_EQ("Sep", calendar(9, 1, 1999, 2));
  EXPECT_EQ("Wed, Sep 1, 1999", calendar(9, 1, 1999, 3));
  EXPECT_EQ("1 Sep 1999", calendar(9, 1, 1999, 4));
  EXPECT_EQ("Sep 01 1999", calendar(9, 1, 1999, 5));
}

TEST_F(DateFormat, TwoDigitYearsCutYearsFrom1900InTheNumericStyles) {
  // Any nonzero second argument switches the option on; the 7 itself is not stored.
  EXPECT_EQ(1, CalendarDate::setOption(kDateOptionTwoDigitYears, 7));
  EXPECT_EQ("90/12/25", calendar(12, 25, 1990, 6));
  EXPECT_EQ("12/25/90", calendar(12, 25, 1990, 0));
  EXPECT_EQ("05/01/05", calendar(1, 5, 2005, 6));
  EXPECT_EQ("1/5/05", calendar(1, 5, 2005, 0));
  // 1899 is the last year left whole, since the cut needs a magnitude above 1899. For 1900 the
  // remainder is 0, which "%02d" writes as "00".
  EXPECT_EQ("1/1/1899", calendar(1, 1, 1899, 0));
  EXPECT_EQ("1/1/00", calendar(1, 1, 1900, 0));
  EXPECT_EQ("1/1/05", calendar(1, 1, -2005, 0));  // the magnitude of the year is cut
  EXPECT_EQ("25 December 1990", calendar(12, 25, 1990, 4));  // named styles keep the year
  EXPECT_EQ("12/25/90", ged("25 DEC 1990", 42));
  EXPECT_EQ("10/15/1990", ged("15 OCT 1990", 0));  // a GEDCOM style, not the numeric one
  EXPECT_EQ(1, CalendarDate::setOption(kDateOptionTwoDigitYears, 0));
  EXPECT_EQ("12/25/1990", calendar(12, 25, 1990, 0));
}

// The numbers double as bit masks but are compared whole: 6 would be both bits together and is
// refused, as are 3 and -2, which also contain valid bits. The two texts at the end show that no
// refused call changed a setting.
TEST_F(DateFormat, OnlyOptionsTwoAndFourExist) {
  for (int16_t option : {0, 1, 3, 6, 8, -2}) {
    EXPECT_EQ(0, CalendarDate::setOption(option, 1)) << option;
  }
  EXPECT_EQ("October", calendar(10, 15, 1582, 2));
  EXPECT_EQ("12/25/1990", calendar(12, 25, 1990, 0));
}

struct CalendarStyleCase {
  const char* name;
  int month, day, year;
  int16_t style;
  const char* text;
};
void PrintTo(const CalendarStyleCase& c, std::ostream* os) { *os << c.name; }
class CalendarStyle : public DateFormat, public testing::WithParamInterface<CalendarStyleCase> {};

TEST_P(CalendarStyle, PrintsOrGuards) {
  const CalendarStyleCase& c = GetParam();
  EXPECT_EQ(c.text, calendar(c.month, c.day, c.year, c.style));
}

// Guards differ by style: 3 looks at month and weekday, so day 0 prints; 4 and 5 refuse month 13
// as well as zeros; 6 and the numeric style refuse zeros alone, so 13 prints. Style numbers
// without a case of their own, such as 77 and -3, end in the numeric style.
INSTANTIATE_TEST_SUITE_P(Styles, CalendarStyle, testing::Values(
    CalendarStyleCase{"dayName", 10, 15, 1582, 1, "Friday"},
    CalendarStyleCase{"longDayName", 9, 1, 1999, 1, "Wednesday"},
    CalendarStyleCase{"monthName", 9, 1, 1999, 2, "September"},
    CalendarStyleCase{"monthNameGuard", 13, 1, 1999, 2, "invalid month"},
    CalendarStyleCase{"full", 10, 15, 1582, 3, "Friday, October 15, 1582"},
    CalendarStyleCase{"fullLongNames", 9, 1, 1999, 3, "Wednesday, September 1, 1999"},
    CalendarStyleCase{"fullEra", 10, 15, -50, 3, "Sunday, October 15, 50 B.C.E."},
    CalendarStyleCase{"fullDayZeroPrints", 11, 0, 1850, 3, "Thursday, November 0, 1850"},
    CalendarStyleCase{"fullMonthGuard", 0, 15, 1850, 3, "invalid date"},
    CalendarStyleCase{"dayFirst", 10, 15, 1582, 4, "15 October 1582"},
    CalendarStyleCase{"dayFirstEra", 10, 15, -50, 4, "15 October 50 B.C.E."},
    CalendarStyleCase{"monthFirst", 10, 5, 1582, 5, "October 05 1582"},
    CalendarStyleCase{"yearFirst", 10, 15, 1582, 6, "1582/10/15"},
    CalendarStyleCase{"yearFirstMonth13", 13, 15, 1582, 6, "1582/13/15"},
    CalendarStyleCase{"yearFirstSmall", 2, 3, 4, 6, "04/02/03"},
    CalendarStyleCase{"numeric", 10, 15, 1582, 0, "10/15/1582"},
    CalendarStyleCase{"numericMonth13", 13, 15, 1582, 0, "13/15/1582"},
    CalendarStyleCase{"numericNoEra", 10, 15, -50, 0, "10/15/50"},
    CalendarStyleCase{"numericAnyStyle", 10, 15, 1582, 77, "10/15/1582"},
    CalendarStyleCase{"numericNegativeStyle", 10, 15, 1582, -3, "10/15/1582"},
    CalendarStyleCase{"numericDayZero", 10, 0, 1582, 0, "invalid date"},
    CalendarStyleCase{"yearFirstYearZero", 10, 15, 0, 6, "invalid date"},
    CalendarStyleCase{"month0Style4", 0, 15, 1582, 4, "invalid date"},
    CalendarStyleCase{"month13Style4", 13, 15, 1582, 4, "invalid date"},
    CalendarStyleCase{"day0Style5", 10, 0, 1582, 5, "invalid date"},
    CalendarStyleCase{"year0Style5", 10, 15, 0, 5, "invalid date"}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(DateFormat, AWeekdayOfZeroIsInvalid) {
  CalendarDate none;
  EXPECT_STREQ("invalid day", none.format(1));
  EXPECT_STREQ("invalid date", none.format(3));
  EXPECT_STREQ("invalid month", none.format(2));
  EXPECT_STREQ("invalid date", none.format(0));
  GedDate empty;
  EXPECT_STREQ("invalid day", empty.format(1));
  EXPECT_STREQ("00???   0", empty.format(9));  // the column style has no guard
}

TEST_F(DateFormat, GedDateStylesOneToSixAreTheCalendarStyles) {
  for (const char* text : {"15 OCT 1582", "OCT 1582", "ABT 1850", "15 XYZ 1850", "15 OCT -50",
                           "FROM 1850", "0 JAN 0"}) {
    GedDate d = phrase(text);
    // Style 5 is left out because GedDate lays it out itself, with blanks for a missing day.
    for (int16_t style : {1, 2, 3, 4, 6, 10, 100, -1, -32768}) {
      std::string asCalendar = static_cast<const CalendarDate&>(d).format(style);
      EXPECT_EQ(asCalendar, d.format(style)) << text << " style " << style;
    }
  }
}

// Holds three pointers at once, one from each formatter. The later style 9 call overwrites the
// area behind gedText, which is why that pointer is not read again.
TEST_F(DateFormat, EachFormatterHasItsOwnResultArea) {
  GedDate g = phrase("15 OCT 1582");
  CalendarDate c(12, 25, 1990);
  const char* gedText = g.format(4);
  const char* calendarText = c.format(4);
  const char* numericText = c.toText();
  EXPECT_STREQ("15 October 1582", gedText);
  EXPECT_STREQ("25 December 1990", calendarText);
  EXPECT_STREQ("12/25/1990", numericText);
  EXPECT_STREQ("15Oct1582", g.format(9));
  EXPECT_STREQ("25 December 1990", calendarText);  // untouched by the other formatter
  GedDate kept = phrase("(illegible)");
  // EXPECT_EQ on char pointers compares addresses, so equal text in the result area would not
  // pass.
  EXPECT_EQ(kept.text, kept.format(9));  // the kept word itself
}

TEST_F(DateFormat, ResultsThatWouldOverflowAreCutTo39Characters) {
  CalendarDate wide(12, -32768, -32768);
  // Weekday and month are set after construction to pick the nine-letter names. The full text
  // would be 41 characters: 34 up to the year's last digit and 7 for " B.C.E.", of which 5 still
  // fit.
  wide.weekday = 4;
  wide.month = 9;
  std::string text = wide.format(3);
  EXPECT_EQ("Wednesday, September -32768, 32768 B.C.", text);
  EXPECT_EQ(39u, text.size());
  GedDate g;
  g.day = -32768;
  g.month = 9;
  g.year = -32768;
  EXPECT_STREQ("-32768Sep32768 B.C.E.", g.format(8));
  EXPECT_STREQ("-32768Sep32768", g.format(9));
  EXPECT_STREQ("9/-32768/32768", g.format(42));
}

// The column style's numbers at the edges of their widths and beyond: the day zero-padded to
// two, the year's magnitude blank-padded to four, a negative day as printf writes it.
TEST_F(DateFormat, TheColumnStylesNumbersKeepTheirWidthsAtTheEdges) {
  struct Case {
    int16_t day;
    int16_t year;
    const char* text;
  };
  // Widths are minimums: day 100 and year 10000 print in full. Day -1 already fills its two
  // places, and the year loses its sign before padding, so -7 gives "   7".
  const Case cases[] = {{0, 0, "00Mar   0"},       {7, 5, "07Mar   5"},
                        {10, 999, "10Mar 999"},     {31, 1000, "31Mar1000"},
                        {99, 9999, "99Mar9999"},    {100, 10000, "100Mar10000"},
                        {32767, 32767, "32767Mar32767"}, {-1, -7, "-1Mar   7"},
                        {-32768, -32768, "-32768Mar32768"}};
  for (const Case& c : cases) {
    GedDate g;
    g.day = c.day;
    g.month = 3;
    g.year = c.year;
    EXPECT_STREQ(c.text, g.format(9)) << c.day << " " << c.year;
  }
}

// "%4d" counts the minus sign in the width, so -50 becomes " -50" and 90 becomes "  90". Only zero
// fields are refused, so month 13 prints, and the two-digit option has no effect here.
TEST_F(DateFormat, NumericTextHasTheSignedYear) {
  EXPECT_STREQ("10/15/1582", CalendarDate(10, 15, 1582).toText());
  EXPECT_STREQ("1/1/ -50", CalendarDate(1, 1, -50).toText());
  EXPECT_STREQ("12/25/  90", CalendarDate("12/25/90").toText());
  EXPECT_STREQ("13/15/1850", CalendarDate(13, 15, 1850).toText());
  EXPECT_STREQ("invalid date", CalendarDate(0, 15, 1850).toText());
  EXPECT_STREQ("invalid date", CalendarDate(10, 0, 1850).toText());
  EXPECT_STREQ("invalid date", CalendarDate(10, 15, 0).toText());
  CalendarDate::setOption(kDateOptionTwoDigitYears, 1);
  EXPECT_STREQ("12/25/1990", CalendarDate(12, 25, 1990).toText());
}

// The return values are byte counts: "15 October 1582" is 15. The default style applies to
// date_write but not to records, whose year keeps its sign. The year-only phrase prints as 1
// January because such a date carries month 1 and day 1. The stream is closed before the file is
// read back.
TEST_F(DateFormat, WritesDatesAndRecordsToAStream) {
  ScratchDir dir("datewrite");
  ByteStream* out = stream_open("out", "wb");
  ASSERT_NE(nullptr, out);
  CalendarDate d(10, 15, 1582);
  EXPECT_EQ(10, date_write(out, d));
  CalendarDate::setDefaultStyle(4);
  EXPECT_EQ(4, CalendarDate::defaultStyle());
  stream_printf(out, "|");
  EXPECT_EQ(15, date_write(out, d));
  stream_printf(out, "|");
  date_write(out, phrase("ABT 1850"));  // a GedDate is written in the calendar styles
  stream_printf(out, "|");
  EXPECT_EQ(10, date_write_record(out, SystemDate{1990, 25, 12}));
  stream_printf(out, "|");
  date_write_record(out, SystemDate{-50, 1, 2});
  EXPECT_EQ(0, stream_close(out));
  EXPECT_EQ("10/15/1582|15 October 1582|1 January 1850|12/25/1990|2/1/-50", dir.read("out"));
}

TEST_F(DateFormat, TheColumnPathAllocatesNothingAndLeavesTheLineAlone) {
  char line[100];
  std::snprintf(line, sizeof line, "2 %s", "DATE 15 OCT 1582");
  char out[kDateTextSize];
  // Taken once both buffers are ready and before any std::string is made, so the difference covers
  // the loop alone.
  int before = g_allocations;
  for (int i = 0; i < 1000; ++i) format_ged_date_line(line, out);
  EXPECT_EQ(before, g_allocations);
  EXPECT_STREQ("15Oct1582", out);
  EXPECT_STREQ("2 DATE 15 OCT 1582", line);

  // A kept word is held to 15 characters, so 92 letters come back as 15, well below the limit of
  // the result area.
  std::string longest = "2 DATE " + std::string(92, 'x');  // 99 characters, one word
  format_ged_date_line(longest.c_str(), out);
  EXPECT_EQ(std::string(15, 'x'), out);
}

// The date columns of the outputs kept beside the corpus were each made from one DATE phrase of
// the same file: every one must be the style 9 text of some phrase there, cut or padded to 9.
TEST_F(DateFormat, EveryDateColumnOfTheCorpusOutputsComesFromAPhrase) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  // Counts compared columns, so that a run in which the outputs were empty and skipped fails at
  // the end instead of passing with nothing compared.
  int checked = 0;
  for (const char* name : {"royal92.ged", "kennedy.ged", "queen.ged", "TGC55C.ged",
                           "555SAMPLE.GED", "shakespeare.ged", "pres2020.ged", "bronte.ged",
                           "harry_potter.ged", "REMARR.GED"}) {
    std::string flat = read_file(corpus_path(std::string("expected/") + name + "/flat.out"));
    if (flat.empty()) continue;
    // Nine blanks are accepted from the start, for rows without a date.
    std::set<std::string> made = {std::string(9, ' ')};
    std::stringstream lines(read_file(corpus_path(name)));
    for (std::string line; std::getline(lines, line, '\n');) {
      std::stringstream parts(line);
      // Splitting at line feeds and then at carriage returns handles files that end lines with
      // either or both.
      for (std::string piece; std::getline(parts, piece, '\r');) {
        size_t tag = piece.find(" DATE ");
        if (tag == std::string::npos) continue;
        char out[kDateTextSize];
        // Whatever precedes the tag is replaced by a plain "2", so a DATE line of any level has
        // the form the parser takes; the line is then cut to 99 characters.
        format_ged_date_line(("2" + piece.substr(tag)).substr(0, 99).c_str(), out);
        char column[10];
        // Pads short texts and cuts long ones to nine: "  1850" gains three blanks, and
        // "(illegible)" becomes "(illegibl".
        std::snprintf(column, sizeof column, "%-9.9s", out);
        made.insert(column);
      }
    }
    std::stringstream rows(flat);
    std::string row;
    std::getline(rows, row);  // the header
    for (; std::getline(rows, row);) {
      // The second column starts at 86 and is 9 wide, so a row needs 95 characters. A shorter one
      // ends the test here, before substr could throw or return a partial column.
      ASSERT_GE(row.size(), 95u) << name;
      for (size_t at : {45u, 86u}) {
        std::string column = row.substr(at, 9);
        EXPECT_EQ(1u, made.count(column)) << name << ": [" << column << "]";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
