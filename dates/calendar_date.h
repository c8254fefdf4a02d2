// dates/calendar_date.h
// The program's date value: one day held at once as year, month and day and as a day number
// (0 is 1 January 4713 before the common era), with its weekday. The Julian calendar runs up to
// 4 October 1582 and the Gregorian from 15 October 1582; years before the common era are
// negative and there is no year 0. A plain value: no resources, no virtual operations.
#pragma once
#include <cstdint>

#include "platform/today.h"

// Day names by weekday 1 (Sunday) to 7, month names by month 1 (January) to 12; the parser
// matches on the month names and every formatter prints from both.
extern const char* const kDayNames[7];
extern const char* const kMonthNames[12];

// The value of the decimal number at the start of [begin, end): leading white space, an
// optional sign, digits up to the first other byte; 0 without digits. Any number of digits is
// read, keeping the low 16 bits of the value. Never reads at or beyond `end`.
int16_t date_number(const char* begin, const char* end);

class CalendarDate {
 public:
  // Every member 0: no day of the calendar (weekday 0 shows as invalid).
  CalendarDate();
  // The day `number` days after 1 January 4713 before the common era (a day number of 2^31 or
  // more counts as negative, see fromDayNumber).
  explicit CalendarDate(int32_t number);
  // The fields as given, checked by nothing: month 13, day 0 or 30 February convert
  // arithmetically (see toDayNumber).
  CalendarDate(int16_t month, int16_t day, int16_t year);
  // "TODAY" in any letter case (the whole text) is the current local date. Any other text is
  // month, day and year ("12/25/1990", "12-25-1990", "12/25/90" is the year 90), read in place:
  // month and day each end at the first '/' or '-', the year starts right after the day's
  // separator (so "12-25--1990" is the year -1990) and ends at a space. An empty piece is a
  // field of 0 ("12//1990" is month 12, day 0, year 1990). Each number as date_number reads it;
  // a null or short text gives 0 for every missing field. The text is only read.
  explicit CalendarDate(const char* text);
  explicit CalendarDate(const SystemDate& record);
  // A copy takes year, month and day and recomputes the day number and weekday from them.
  CalendarDate(const CalendarDate& other);
  CalendarDate& operator=(const CalendarDate& other);

  // Conversions
  // dayNumber from year, month and day, then computeWeekday.
  void toDayNumber();
  // year, month and day from dayNumber, then computeWeekday. Years beyond 16 bits keep their
  // low 16 bits.
  void fromDayNumber();
  // 1 (Sunday) to 7 (Saturday) from dayNumber; stored and returned.
  int16_t computeWeekday();

  // Calendar queries
  // 1 when `year` is a leap year: every fourth year before 1582 (-4 and 4 alike), the Gregorian
  // rule from 1582 on.
  int isLeapYear() const;
  // 1 for 1 January.
  int16_t dayOfYear() const;
  // The last day of this date's month.
  SystemDate endOfMonth() const;
  SystemDate toDateRecord() const;

  // Day arithmetic; every result keeps the invariant. Day numbers wrap modulo 2^32.
  CalendarDate& operator+=(int32_t days);
  CalendarDate& operator-=(int32_t days);
  CalendarDate& operator++();  // the next day
  CalendarDate& operator--();  // the day before
  friend CalendarDate operator+(const CalendarDate& date, int32_t days);
  friend CalendarDate operator-(const CalendarDate& date, int32_t days);
  // Days from `b` to `a`.
  friend int32_t operator-(const CalendarDate& a, const CalendarDate& b);

  // Comparisons of the day numbers as unsigned numbers.
  friend bool operator==(const CalendarDate& a, const CalendarDate& b) {
    return a.dayNumber == b.dayNumber;
  }
  friend bool operator!=(const CalendarDate& a, const CalendarDate& b) {
    return a.dayNumber != b.dayNumber;
  }
  friend bool operator<(const CalendarDate& a, const CalendarDate& b) {
    return a.dayNumber < b.dayNumber;
  }
  friend bool operator<=(const CalendarDate& a, const CalendarDate& b) {
    return a.dayNumber <= b.dayNumber;
  }
  friend bool operator>(const CalendarDate& a, const CalendarDate& b) {
    return a.dayNumber > b.dayNumber;
  }
  friend bool operator>=(const CalendarDate& a, const CalendarDate& b) {
    return a.dayNumber >= b.dayNumber;
  }

  // Text (defined in date_format.cc, where the styles and settings are described)
  // The text of `style` in the formatter's result area, valid until its next call.
  const char* format(int16_t style) const;
  // "10/15/1582" with the signed year, or "invalid date" when day, month or year is 0; in a
  // result area of its own, valid until the next call.
  const char* toText() const;
  // The default style and the two options, shared by all dates.
  static void setDefaultStyle(int16_t style);
  static int16_t defaultStyle();
  // Option 2 turns two-digit years on or off, option 4 abbreviated names (`on` non-zero is on);
  // 1 for those two, 0 for any other option, which changes nothing.
  static int setOption(int16_t option, int on);

  // The day number; read it through this member, write it only through the operations above.
  uint32_t dayNumber;
  int16_t year;
  int16_t month;
  int16_t day;
  int16_t weekday;
};
