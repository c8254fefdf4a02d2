#include "dates/calendar_date.h"

#include <cstddef>
#include <cstring>

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

namespace {

// The conversions run in 64 bits on int arguments so that no 16-bit field, however far out of
// range, overflows an intermediate value; the results are the 32-bit ones wherever those exist.
// Every trunc() of the formulas is the float-to-integer conversion, which truncates toward zero.

// Year, month and day to the day number, the Julian calendar before 15 October 1582.
uint32_t day_number_of(int year, int month, int day) {
  int64_t y = year < 0 ? year + 1 : year;  // -1 counts as 0
  int64_t m = month;
  if (m <= 2) {  // January and February are months 13 and 14 of the year before
    y -= 1;
    m += 12;
  }
  int64_t gregorian = 0;
  if (y * 10000 + m * 100 + day >= 15821015) {
    int64_t a = static_cast<int64_t>(static_cast<double>(y) / 100);
    gregorian = 2 - a + a / 4;
  }
  int64_t number = static_cast<int64_t>(365.25 * static_cast<double>(y)) +
                   static_cast<int64_t>(30.6001 * static_cast<double>(m + 1)) + day + gregorian +
                   1720994;
  return static_cast<uint32_t>(number);  // modulo 2^32, as the 32-bit sum
}

// Reads the pieces of a "month/day/year" text where they stand: a piece runs up to the first of
// its separators (or the text's end), and the next piece starts right after that one separator.
// So an empty piece ("12//1990") is a field of 0 and shifts nothing, and a blank after the day's
// separator ends the year at once ("12/25/ 1990" is the year 0).
struct PieceReader {
  const char* next;
  int16_t read(const char* separators) {
    if (next == nullptr) return 0;
    const char* begin = next;
    while (*next != '\0' && std::strchr(separators, *next) == nullptr) ++next;
    int16_t value = date_number(begin, next);
    if (*next != '\0') ++next;  // the separator that ended the piece is used up
    return value;
  }
};

bool is_today(const char* text) {
  static const char kToday[] = "TODAY";
  for (size_t i = 0; i < sizeof kToday - 1; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kToday[i]) return false;  // also stops at the text's NUL
  }
  return text[sizeof kToday - 1] == '\0';
}

}  // namespace

int16_t date_number(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  uint16_t value = 0;  // unsigned, so that the digits wrap instead of overflowing
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  }
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

CalendarDate::CalendarDate() : dayNumber(0), year(0), month(0), day(0), weekday(0) {}

CalendarDate::CalendarDate(int32_t number)
    : dayNumber(static_cast<uint32_t>(number)), year(0), month(0), day(0), weekday(0) {
  fromDayNumber();
}

CalendarDate::CalendarDate(int16_t month, int16_t day, int16_t year)
    : dayNumber(0), year(year), month(month), day(day), weekday(0) {
  toDayNumber();
}

CalendarDate::CalendarDate(const char* text)
    : dayNumber(0), year(0), month(0), day(0), weekday(0) {
  if (text != nullptr && is_today(text)) {
    SystemDate today = platform_today();
    year = today.year;
    month = today.month;
    day = today.day;
  } else {
    PieceReader pieces{text};
    month = pieces.read("/-");
    day = pieces.read("/-");
    year = pieces.read(" ");
  }
  toDayNumber();
}

CalendarDate::CalendarDate(const SystemDate& record)
    : dayNumber(0), year(record.year), month(record.month), day(record.day), weekday(0) {
  toDayNumber();
}

CalendarDate::CalendarDate(const CalendarDate& other)
    : dayNumber(0), year(other.year), month(other.month), day(other.day), weekday(0) {
  toDayNumber();
}

CalendarDate& CalendarDate::operator=(const CalendarDate& other) {
  year = other.year;
  month = other.month;
  day = other.day;
  toDayNumber();
  return *this;
}

void CalendarDate::toDayNumber() {
  dayNumber = day_number_of(year, month, day);
  computeWeekday();
}

void CalendarDate::fromDayNumber() {
  // The day number is read as signed, so that a date a little before day 0 (reached by
  // subtracting days) comes out as the days just before 1 January 4713 BCE, not as a year
  // millions of years ahead. Far below day 0 the formulas no longer describe a calendar but
  // still give bounded fields.
  int64_t j = static_cast<int64_t>(static_cast<int32_t>(dayNumber)) + 1;
  int64_t a = j;
  if (j >= 2299161) {
    int64_t alpha = static_cast<int64_t>((static_cast<double>(j) - 1867216.25) / 36524.25);
    a = j + 1 + alpha - alpha / 4;
  }
  int64_t b = a > 1721423 ? a + 1524 : a + 1158;  // 1158 = 1524 - 366
  int64_t c = static_cast<int64_t>((static_cast<double>(b) - 122.1) / 365.25);
  int64_t d = static_cast<int64_t>(365.25 * static_cast<double>(c));
  int64_t e = static_cast<int64_t>(static_cast<double>(b - d) / 30.6001);
  int64_t monthValue = e < 13.5 ? e - 1 : e - 13;
  int64_t yearValue = monthValue > 2.5 ? c - 4716 : c - 4715;
  day = static_cast<int16_t>(b - d - static_cast<int64_t>(30.6001 * static_cast<double>(e)));
  month = static_cast<int16_t>(monthValue);
  year = static_cast<int16_t>(yearValue);  // low 16 bits beyond year 32767
  computeWeekday();
}

int16_t CalendarDate::computeWeekday() {
  weekday = static_cast<int16_t>((dayNumber + 2u) % 7u + 1u);
  return weekday;
}

int CalendarDate::isLeapYear() const {
  if (year < 1582) return year % 4 == 0 ? 1 : 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int16_t CalendarDate::dayOfYear() const {
  return static_cast<int16_t>(dayNumber - day_number_of(year, 1, 1) + 1u);
}

SystemDate CalendarDate::endOfMonth() const {
  // The first day of the next month, one day back. The year after December of year -1 is
  // year 1: year 0 would convert like year -1 and give 31 December of year -2.
  uint32_t nextFirst;
  if (month == 12) {
    nextFirst = day_number_of(year == -1 ? 1 : year + 1, 1, 1);
  } else {
    nextFirst = day_number_of(year, month + 1, 1);
  }
  return CalendarDate(static_cast<int32_t>(nextFirst - 1u)).toDateRecord();
}

SystemDate CalendarDate::toDateRecord() const {
  return SystemDate{year, static_cast<uint8_t>(day), static_cast<uint8_t>(month)};
}

CalendarDate& CalendarDate::operator+=(int32_t days) {
  dayNumber += static_cast<uint32_t>(days);
  fromDayNumber();
  return *this;
}

CalendarDate& CalendarDate::operator-=(int32_t days) {
  dayNumber -= static_cast<uint32_t>(days);
  fromDayNumber();
  return *this;
}

CalendarDate& CalendarDate::operator++() { return *this += 1; }

CalendarDate& CalendarDate::operator--() { return *this -= 1; }

CalendarDate operator+(const CalendarDate& date, int32_t days) {
  return CalendarDate(static_cast<int32_t>(date.dayNumber + static_cast<uint32_t>(days)));
}

CalendarDate operator-(const CalendarDate& date, int32_t days) {
  return CalendarDate(static_cast<int32_t>(date.dayNumber - static_cast<uint32_t>(days)));
}

int32_t operator-(const CalendarDate& a, const CalendarDate& b) {
  return static_cast<int32_t>(a.dayNumber - b.dayNumber);
}
