// dates/ged_date.h
// A date read from a GEDCOM date phrase: the calendar date the phrase gives, flags for the parts
// it left out and the qualifier it carried, and for a phrase that is not taken as a date a copy
// of its first word. Every phrase gives a GedDate; the formatter decides what a column shows.
// The saved word lives inside the value (16 bytes), so a parse allocates nothing.
#pragma once
#include <cstdint>

#include "dates/calendar_date.h"

// The bits of GedDate::flags.
enum : uint8_t {
  kDateAbout = 0x01,     // first word ABO, ABT, CIR or CA. (ABOUT, Abt., CIRCA)
  kDateBefore = 0x02,    // first word BEF
  kDateAfter = 0x04,     // first word AFT
  kDateNoDay = 0x08,     // the phrase gave no day; day holds 1
  kDateYearOnly = 0x10,  // the phrase gave no month and no day; both hold 1
  kDateTextKept = 0x80,  // the first word is saved in text and is what the column shows
};

inline constexpr int kDateTextMax = 15;  // characters of the first word that are saved

class GedDate : public CalendarDate {
 public:
  // Every field 0, no flag, no text.
  GedDate();
  // Parses the date phrase of `line`, a GEDCOM line "2 DATE 15 OCT 1582": the first two words
  // (level and tag) are skipped whatever they hold, words are separated by runs of spaces
  // (nothing else), and nothing at or after the line's NUL is read. The line is not changed.
  // A word that the phrase lacks reads as a word without digits: value 0, no month name; only
  // a month name with no word after it ("OCT") is taken as a month without a day (day 1, noDay).
  explicit GedDate(const char* line);

  bool about() const { return (flags & kDateAbout) != 0; }
  bool before() const { return (flags & kDateBefore) != 0; }
  bool after() const { return (flags & kDateAfter) != 0; }
  bool noDay() const { return (flags & kDateNoDay) != 0; }
  bool yearOnly() const { return (flags & kDateYearOnly) != 0; }
  bool textKept() const { return (flags & kDateTextKept) != 0; }

  // The GEDCOM styles (defined in date_format.cc); hides CalendarDate::format. Style 9 with
  // textKept returns `text` itself, any other result the formatter's own result area.
  const char* format(int16_t style) const;

  // The kDate* bits; at most one qualifier and only with yearOnly, yearOnly only with noDay,
  // textKept only with both.
  uint8_t flags;
  // The first word of the phrase cut to 15 characters when textKept is set, else empty.
  char text[kDateTextMax + 1];
};

// 1 to 12 when the first three characters of [begin, end) are those of a month name, ASCII
// letters compared without regard to case; 0 for no month (and for fewer than 3 characters).
int16_t ged_date_month(const char* begin, const char* end);
