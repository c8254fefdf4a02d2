/*
 * Checks that a date's fields, day number and weekday always describe the same day. The
 * conversions are compared with a calendar that is advanced one day at a time and with fixed
 * reference days, usually in both directions. Further tests cover impossible dates, year and month
 * lengths, arithmetic, comparisons, copies and the reading of text. Many cases sit where the
 * calendar is irregular: the missing year 0, the ten days dropped in October 1582, and the edges
 * of 16 and 32 bits.
 */
#include "dates/calendar_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct Ymd {
  int year;
  int month;
  int day;
};

// A calendar kept by counting, apart from the formulas: Julian leap years (every fourth,
// counted by the negative number before the common era) up to 4 October 1582, then 15 October
// and the Gregorian rule; no year 0.
int days_in_month(int year, int month) {
  // Indexed by month - 1, so the month must be 1 to 12; step() never passes another.
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  // The remainder of a negative year is 0 exactly when 4 divides it, so -4 is a leap year and -1
  // is not.
  bool leap = year < 1582 ? year % 4 == 0 : (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

void step(Ymd& d) {
  // Tested before the day is increased, so 5 to 14 October 1582 are never produced.
  if (d.year == 1582 && d.month == 10 && d.day == 4) {
    d.day = 15;
    return;
  }
  // Each return means that nothing carries further. From 31 December -1 the day becomes 32 and
  // resets to 1, the month becomes 13 and resets to 1, and the year goes straight to 1.
  if (++d.day <= days_in_month(d.year, d.month)) return;
  d.day = 1;
  if (++d.month <= 12) return;
  d.month = 1;
  d.year = d.year == -1 ? 1 : d.year + 1;
}

// Takes month, day, year like the constructor, whereas Ymd holds year, month, day; mind the order
// when passing one to the other.
CalendarDate date(int month, int day, int year) {
  return CalendarDate(static_cast<int16_t>(month), static_cast<int16_t>(day),
                      static_cast<int16_t>(year));
}

// No padding, and a negative year keeps its sign: the last day before year 1 reads "-1-12-31".
std::string ymd(const CalendarDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

TEST(CalendarDate, EveryDayNumberToTheEndOf9999IsTheCountedDayAndConvertsBack) {
  Ymd counted{-4713, 1, 1};
  int16_t previousWeekday = 2;  // so that day 0 must be a Tuesday
  uint32_t number = 0;
  for (;; ++number) {
    CalendarDate d(static_cast<int32_t>(number));
    // Assertions, so that one wrong day ends the loop instead of failing again for millions of
    // later ones.
    ASSERT_EQ(counted.year, d.year) << number;
    ASSERT_EQ(counted.month, d.month) << number;
    ASSERT_EQ(counted.day, d.day) << number;
    // Saturday wraps to Sunday (7 % 7 + 1 = 1). The sequence also runs unbroken across October
    // 1582, where the date jumps but the weekday does not.
    ASSERT_EQ(previousWeekday % 7 + 1, d.weekday) << number;
    previousWeekday = d.weekday;
    // `d` tested number to fields; building a date from those fields tests the opposite formula.
    CalendarDate back = date(d.month, d.day, d.year);
    ASSERT_EQ(number, back.dayNumber) << ymd(d);
    ASSERT_EQ(d.weekday, back.weekday) << ymd(d);
    // Leaves before both the step and the increment, so `number` still belongs to 31 December 9999
    // below.
    if (counted.year == 9999 && counted.month == 12 && counted.day == 31) break;
    step(counted);
  }
  EXPECT_EQ(5373483u, number);
}

struct ReferenceDay {
  const char* name;
  int month, day, year;
  // From year 1 on these are one less than the usual Julian day numbers (2440588 for 1 January
  // 1970), so values from a standard table do not fit here.
  uint32_t number;
  int16_t weekday;
};
// googletest finds this overload by name and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const ReferenceDay& c, std::ostream* os) { *os << c.name; }
class CalendarReference : public testing::TestWithParam<ReferenceDay> {};

TEST_P(CalendarReference, ConvertsBothWays) {
  const ReferenceDay& r = GetParam();
  CalendarDate fromFields = date(r.month, r.day, r.year);
  EXPECT_EQ(r.number, fromFields.dayNumber);
  EXPECT_EQ(r.weekday, fromFields.weekday);
  CalendarDate fromNumber(static_cast<int32_t>(r.number));
  EXPECT_EQ(r.year, fromNumber.year);
  EXPECT_EQ(r.month, fromNumber.month);
  EXPECT_EQ(r.day, fromNumber.day);
  EXPECT_EQ(r.weekday, fromNumber.weekday);
}

// The pairs 1721422 and 1721423, and 2299159 and 2299160, are neighbours across the missing year 0
// and the change of calendar. For 29 February -4 the year counts as -3 and February as month 14 of
// the year before, -4: -1461 + 459 + 29 + 1720994 = 1720021.
INSTANTIATE_TEST_SUITE_P(Days, CalendarReference, testing::Values(
    ReferenceDay{"firstDay", 1, 1, -4713, 0, 3},
    ReferenceDay{"firstOfYearMinus1", 1, 1, -1, 1721058, 6},
    ReferenceDay{"lastOfYearMinus1", 12, 31, -1, 1721422, 6},
    ReferenceDay{"firstOfYear1", 1, 1, 1, 1721423, 7},
    ReferenceDay{"lastJulianDay", 10, 4, 1582, 2299159, 5},
    ReferenceDay{"firstGregorianDay", 10, 15, 1582, 2299160, 6},
    ReferenceDay{"day2400000", 11, 17, 1858, 2400000, 4},
    ReferenceDay{"epoch1970", 1, 1, 1970, 2440587, 5},
    ReferenceDay{"millennium", 1, 1, 2000, 2451544, 7},
    ReferenceDay{"leapDay2000", 2, 29, 2000, 2451603, 3},
    ReferenceDay{"leapDayMinus4", 2, 29, -4, 1720021, 5}),
  [](const auto& info) { return std::string(info.param.name); });

// Dates that do not exist convert arithmetically, like the day they stand for.
struct SameDay {
  const char* name;
  Ymd given;
  Ymd actual;
};
void PrintTo(const SameDay& c, std::ostream* os) { *os << c.name; }
class CalendarSameDay : public testing::TestWithParam<SameDay> {};

TEST_P(CalendarSameDay, ConvertsLikeTheDayItStandsFor) {
  const SameDay& s = GetParam();
  CalendarDate given = date(s.given.month, s.given.day, s.given.year);
  CalendarDate actual = date(s.actual.month, s.actual.day, s.actual.year);
  EXPECT_EQ(actual.dayNumber, given.dayNumber);
  EXPECT_EQ(actual.weekday, given.weekday);
  // A date built from fields keeps them as given, even 30 February; only the way back from the day
  // number yields the real day.
  CalendarDate back(static_cast<int32_t>(given.dayNumber));
  EXPECT_EQ(ymd(actual), ymd(back));
}

// 5 October 1582 is still counted by the Julian rule, one day after the 4th, and so gets the
// number of the 15th. Month 0 is moved to month 12 of the year before. Year 0 matches year -1
// because -1 is itself counted as 0 in the formula.
INSTANTIATE_TEST_SUITE_P(Days, CalendarSameDay, testing::Values(
    SameDay{"feb29Of1900", {1900, 2, 29}, {1900, 3, 1}},
    SameDay{"feb29OfMinus1", {-1, 2, 29}, {-1, 3, 1}},
    SameDay{"oct5Of1582", {1582, 10, 5}, {1582, 10, 15}},
    SameDay{"oct14Of1582", {1582, 10, 14}, {1582, 10, 24}},
    SameDay{"month13", {1850, 13, 15}, {1851, 1, 15}},
    SameDay{"month0", {1850, 0, 15}, {1849, 12, 15}},
    SameDay{"day0", {1850, 3, 0}, {1850, 2, 28}},
    SameDay{"feb30", {1850, 2, 30}, {1850, 3, 2}},
    SameDay{"year0", {0, 6, 1}, {-1, 6, 1}}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarDate, YearLengthsFollowTheLeapRule) {
  for (int year = -4713; year <= 9999; ++year) {
    if (year == 0) continue;
    int next = year == -1 ? 1 : year + 1;
    int32_t length = date(1, 1, next) - date(1, 1, year);
    // 1582 is a common year less the ten dropped days. isLeapYear looks at the year alone, so any
    // day of it would do.
    int expected = year == 1582 ? 355 : 365 + date(6, 1, year).isLeapYear();
    ASSERT_EQ(expected, length) << year;
  }
  struct { int year; int leap; } rows[] = {{-4, 1}, {-1, 0}, {-3, 0}, {4, 1}, {1500, 1},
                                           {1582, 0}, {1600, 1}, {1700, 0}, {1900, 0},
                                           {2000, 1}, {2004, 1}, {2100, 0}};
  for (const auto& row : rows) EXPECT_EQ(row.leap, date(1, 1, row.year).isLeapYear()) << row.year;
}

TEST(CalendarDate, DayOfYearCountsFromTheFirstOfJanuary) {
  EXPECT_EQ(1, date(1, 1, 1850).dayOfYear());
  // 4 October is day 277 (273 days to the end of September, plus 4) and the 15th follows it
  // directly.
  EXPECT_EQ(278, date(10, 15, 1582).dayOfYear());
  EXPECT_EQ(355, date(12, 31, 1582).dayOfYear());
  EXPECT_EQ(366, date(12, 31, 2000).dayOfYear());
  EXPECT_EQ(365, date(12, 31, -1).dayOfYear());
  EXPECT_EQ(60, date(2, 29, -4).dayOfYear());
}

TEST(CalendarDate, EndOfMonthIsTheLastDayOfTheSameMonth) {
  // December depends on 1 January of the next year: after -1 that is year 1, and after 32767 it is
  // 32768, which no longer fits the 16-bit field and must be computed in a wider type.
  struct Row { Ymd date; Ymd end; } rows[] = {
      {{1999, 12, 5}, {1999, 12, 31}},  {{-1, 12, 1}, {-1, 12, 31}},
      {{-4713, 12, 31}, {-4713, 12, 31}}, {{32767, 12, 2}, {32767, 12, 31}},
      {{1900, 2, 1}, {1900, 2, 28}},    {{1900, 2, 28}, {1900, 2, 28}},
      {{2000, 2, 10}, {2000, 2, 29}},   {{-4, 2, 3}, {-4, 2, 29}},
      {{1582, 10, 1}, {1582, 10, 31}},  {{1850, 4, 30}, {1850, 4, 30}},
  };
  for (const Row& row : rows) {
    SystemDate end = date(row.date.month, row.date.day, row.date.year).endOfMonth();
    EXPECT_EQ(row.end.year, end.year) << row.date.year << "-" << row.date.month;
    EXPECT_EQ(row.end.month, end.month) << row.date.year << "-" << row.date.month;
    EXPECT_EQ(row.end.day, end.day) << row.date.year << "-" << row.date.month;
  }
}

TEST(CalendarDate, DayArithmeticKeepsFieldsAndNumberTogether) {
  CalendarDate newYear = date(12, 31, 1999) + 1;
  EXPECT_EQ("2000-1-1", ymd(newYear));
  EXPECT_EQ(7, newYear.weekday);
  EXPECT_EQ("1582-10-4", ymd(date(10, 15, 1582) - 1));
  // A negative count is added as an unsigned number and wraps, which moves the date back.
  EXPECT_EQ("-1-12-31", ymd(date(1, 1, 1) + -1));
  EXPECT_EQ(10957, date(1, 1, 2000) - date(1, 1, 1970));
  EXPECT_EQ(-10957, date(1, 1, 1970) - date(1, 1, 2000));

  CalendarDate d = date(2, 28, 2000);
  // The address checks make sure that each operator changes and returns the date itself, not a
  // copy.
  EXPECT_EQ(&d, &++d);
  EXPECT_EQ("2000-2-29", ymd(d));
  EXPECT_EQ(3, d.weekday);
  EXPECT_EQ(&d, &(d += 366));
  EXPECT_EQ("2001-3-1", ymd(d));
  EXPECT_EQ(&d, &(d -= -30));
  EXPECT_EQ("2001-3-31", ymd(d));
  EXPECT_EQ(&d, &--d);
  EXPECT_EQ("2001-3-30", ymd(d));
  EXPECT_EQ(date(3, 30, 2001).dayNumber, d.dayNumber);
}

TEST(CalendarDate, ComparesDayNumbersUnsigned) {
  CalendarDate early = date(10, 4, 1582);
  CalendarDate late = date(10, 15, 1582);
  // Equality goes by day number, so two dates with different fields can be equal.
  CalendarDate sameAsLate = date(10, 5, 1582);
  EXPECT_TRUE(early < late && early <= late && late > early && late >= early && early != late);
  EXPECT_FALSE(late < early || late <= early || early > late || early >= late || early == late);
  EXPECT_TRUE(sameAsLate == late && sameAsLate <= late && sameAsLate >= late);
  EXPECT_FALSE(sameAsLate != late || sameAsLate < late || sameAsLate > late);
  CalendarDate beforeDayZero(-1);  // day number 4294967295
  // Because the order is unsigned, a day just before day 0 sorts after the whole calendar instead
  // of before it.
  EXPECT_TRUE(beforeDayZero > CalendarDate(0));
  EXPECT_TRUE(beforeDayZero > date(1, 1, 2000));
}

TEST(CalendarDate, ACopyRecomputesNumberAndWeekdayFromTheFields) {
  CalendarDate original = date(10, 15, 1582);
  // Number and weekday are made to disagree with the fields, so a copy that merely took them over
  // would show.
  original.dayNumber = 7;
  original.weekday = 0;
  CalendarDate copy(original);
  EXPECT_EQ(2299160u, copy.dayNumber);
  EXPECT_EQ(6, copy.weekday);
  CalendarDate assigned(0);
  assigned = original;
  EXPECT_EQ("1582-10-15", ymd(assigned));
  EXPECT_EQ(2299160u, assigned.dayNumber);
  EXPECT_EQ(6, assigned.weekday);
}

TEST(CalendarDate, DefaultAndRecordConstructions) {
  CalendarDate none;
  EXPECT_EQ(0u, none.dayNumber);
  EXPECT_EQ(0, none.year);
  EXPECT_EQ(0, none.month);
  EXPECT_EQ(0, none.day);
  EXPECT_EQ(0, none.weekday);

  // Unlike the default date, a null text still runs the conversion on its zero fields. Month 0
  // becomes month 12 of year -1 in the formula, so the day number is -365 + 397 + 0 + 1720994 =
  // 1721026, not 0.
  CalendarDate noText(static_cast<const char*>(nullptr));
  EXPECT_EQ("0-0-0", ymd(noText));
  EXPECT_EQ(CalendarDate(0, 0, 0).dayNumber, noText.dayNumber);

  // SystemDate is ordered year, day, month.
  CalendarDate fromRecord(SystemDate{1990, 25, 12});
  EXPECT_EQ("1990-12-25", ymd(fromRecord));
  EXPECT_EQ(date(12, 25, 1990).dayNumber, fromRecord.dayNumber);
  SystemDate record = date(10, 15, 1582).toDateRecord();
  EXPECT_EQ(1582, record.year);
  EXPECT_EQ(15, record.day);
  EXPECT_EQ(10, record.month);
}

TEST(CalendarDate, DayNumbersJustBelowZeroContinueTheCalendarBackwards) {
  EXPECT_EQ("-4714-12-31", ymd(CalendarDate(-1)));
  EXPECT_EQ("-4714-12-31", ymd(CalendarDate(0) - 1));
  EXPECT_EQ(2, CalendarDate(-1).weekday);  // 0xFFFFFFFF + 2 wraps: weekdays do not continue
  // The weekday is an unsigned remainder plus 1, so it stays within 1 to 7 even at both ends of
  // the 32-bit range.
  for (int32_t number : {INT32_MIN, INT32_MIN + 1, -1000000, INT32_MAX - 1, INT32_MAX}) {
    CalendarDate far(number);  // outside the calendar: only bounded fields are asked for
    EXPECT_GE(far.weekday, 1) << number;
    EXPECT_LE(far.weekday, 7) << number;
  }
}

struct TextCase {
  const char* name;
  const char* text;
  Ymd expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
class CalendarText : public testing::TestWithParam<TextCase> {};

TEST_P(CalendarText, ReadsMonthDayAndYear) {
  const TextCase& c = GetParam();
  // An exact-size copy: a read past the text's NUL is caught by the address sanitizer.
  size_t size = std::strlen(c.text) + 1;
  std::unique_ptr<char[]> text(new char[size]);
  std::memcpy(text.get(), c.text, size);
  CalendarDate d(text.get());
  EXPECT_EQ(c.expected.year, d.year);
  EXPECT_EQ(c.expected.month, d.month);
  EXPECT_EQ(c.expected.day, d.day);
  EXPECT_EQ(date(d.month, d.day, d.year).dayNumber, d.dayNumber);
  // The pieces are read in place, so the caller's text must come back unchanged.
  EXPECT_STREQ(c.text, text.get());
}

// "//12//25/1990" has an empty month and an empty day; the year's piece is then "12//25/1990",
// whose number stops at the slash, giving 12. In "12-25--1990" the first dash after 25 separates
// and the second is the year's sign. 70000 keeps 70000 - 65536 = 4464. "TODAYS" is not the whole
// word, so it is read as a number without digits.
INSTANTIATE_TEST_SUITE_P(Texts, CalendarText, testing::Values(
    TextCase{"slashes", "12/25/1990", {1990, 12, 25}},
    TextCase{"dashes", "12-25-1990", {1990, 12, 25}},
    TextCase{"mixed", "12/25-1990", {1990, 12, 25}},
    TextCase{"twoDigitYear", "12/25/90", {90, 12, 25}},
    TextCase{"negativeYear", "1/1/-50", {-50, 1, 1}},
    TextCase{"yearEndsAtSpace", "2/29/2000 12:00", {2000, 2, 29}},
    TextCase{"whiteBeforeMonthAndDay", " 7/ 4/1776", {1776, 7, 4}},
    TextCase{"blankAfterTheDaysSeparatorEndsTheYear", "12/25/ 1990", {0, 12, 25}},
    TextCase{"emptyDay", "12//1990", {1990, 12, 0}},
    TextCase{"emptyMonth", "/25/1990", {1990, 0, 25}},
    TextCase{"emptyYear", "12/25/", {0, 12, 25}},
    TextCase{"everyPieceEmpty", "//", {0, 0, 0}},
    TextCase{"separatorsDoNotRun", "//12//25/1990", {12, 0, 0}},
    TextCase{"yearKeepsItsSign", "12-25--1990", {-1990, 12, 25}},
    TextCase{"wrapsAt16Bits", "1/1/70000", {4464, 1, 1}},
    TextCase{"noYear", "12/25", {0, 12, 25}},
    TextCase{"monthOnly", "12", {0, 12, 0}},
    TextCase{"empty", "", {0, 0, 0}},
    TextCase{"lettersReadAsZero", "Dec/25/1990", {1990, 0, 25}},
    TextCase{"notQuiteToday", "TODAYS", {0, 0, 0}}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarDate, TodayInAnyCaseIsTheCurrentDate) {
  for (const char* word : {"TODAY", "today", "ToDaY"}) {
    // Two readings of the clock around the construction, should midnight fall between them.
    CalendarDate before(platform_today());
    CalendarDate d(word);
    CalendarDate after(platform_today());
    EXPECT_TRUE(d == before || d == after) << word;
    // If the clock gave an all-zero record, the comparison above would still hold; this would not.
    EXPECT_NE(0, d.year) << word;
  }
}

TEST(CalendarDate, NumbersKeepTheLow16BitsOfAnyLength) {
  // 32768 keeps its bits and so turns negative. The sign must touch the digits: in "- 5" the blank
  // ends the number before it starts.
  struct Row { const char* text; size_t length; int16_t value; } rows[] = {
      {"1850", 4, 1850}, {"15th", 4, 15}, {"OCT", 3, 0}, {"-50", 3, -50}, {"+7", 2, 7},
      {"\t\v 12", 5, 12}, {"- 5", 3, 0}, {"32767", 5, 32767}, {"32768", 5, -32768},
      {"65536", 5, 0}, {"70000", 5, 4464}, {"-70000", 6, -4464},
      {"123456789012345678901234567890", 30, 2770},
      {"1234", 2, 12},  // the end bounds the digits
      {"", 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.value, date_number(row.text, row.text + row.length)) << row.text;
  }
}

}  // namespace
