// dates/date_format.h
// Dates as text, through numbered styles. CalendarDate::format and GedDate::format (declared
// with their classes, defined in date_format.cc) each write into a 40-byte result area of their
// own, shared by all dates and valid until the formatter's next call: copy the text at once.
// A result that would pass 39 characters is cut to 39; only day and year values far outside
// their ranges come near it.
//
// CalendarDate styles ("n" is 3 with abbreviated names, else 9; the year is printed without its
// sign, and " B.C.E." follows a negative year where shown):
//   1  day name cut to n                  "Friday"            weekday 1-7 or "invalid day"
//   2  month name cut to n                "October"           month 1-12 or "invalid month"
//   3  "Friday, October 15, 1582" + era                     month and weekday or "invalid date"
//   4  "15 October 1582" + era                              the date guard
//   5  "October 15 1582" + era                              the date guard
//   6  "1582/10/15" (short year first)                      no field 0, else "invalid date"
//   other, 0 included: "10/15/1582"                         no field 0, else "invalid date"
// The date guard gives "invalid date" for a month outside 1-12, a day 0 or a year 0. The short
// year is the year's magnitude mod 100 when two-digit years are on and it is above 1899.
//
// GedDate styles: 1, 2, 3, 4 and 6 as above (the flags play no part); above 9 and below 0 the
// numeric "10/15/1582". The others, for 15 OCT 1582, OCT 1582 and ABT 1850, both options off:
//   0  "10/15/1582"       "10/  /1582"       "  /1850"     the date guard
//   5  "October 15 1582"  "October    1582"  "    1850"    the date guard
//   7  "10/15/1582"       "10/1582"          "1850"        the date guard
//   8  "15Oct1582"        "Oct1582"          "c.    1850"  no guard
//   9  "15Oct1582"        "  Oct1582"        "  ABT1850"   no guard, no era; a kept word as is
// With abbreviated names, styles 0, 5 and 7 show the qualifier of a year-only date as "c. ",
// "bef" or "aft" (three blanks for none in styles 0 and 5). Styles 8 and 9 print "???" for a
// month outside 1 to 12 (15 XYZ 1850 gives "15???1850").
#pragma once
#include <cstdint>

#include "dates/calendar_date.h"
#include "dates/ged_date.h"
#include "platform/byte_stream.h"

// Bytes of each result area, and of a caller's buffer for a date text.
inline constexpr int kDateTextSize = 40;
// The style of the birth and death date columns.
inline constexpr int16_t kColumnDateStyle = 9;

// Option numbers of CalendarDate::setOption.
enum : int16_t {
  kDateOptionTwoDigitYears = 2,
  kDateOptionAbbreviatedNames = 4,
};

// Parses the date phrase of the GEDCOM line `line` ("2 DATE 15 OCT 1582") and writes its text
// in the column style into `out` (kDateTextSize bytes): at most 39 characters and a NUL, not yet
// cut to the column. Allocates nothing and leaves the line as it was.
void format_ged_date_line(const char* line, char* out);

// Writing to an output stream
// Writes the date's text in the default style (the CalendarDate styles, also for a GedDate);
// the bytes written, or -1 on a stream failure.
int date_write(ByteStream* out, const CalendarDate& date);
// Writes month, "/", day, "/", year as decimal numbers ("10/15/1582"); as date_write.
int date_write_record(ByteStream* out, const SystemDate& record);
