// The date phrase parser on arbitrary text, as it stands and behind "2 DATE ", and every
// formatter style of both the parsed date and its calendar value under every setting of the two
// options. Checks: the flag invariants of a parsed date, letter case changes nothing but the
// kept word's case, the day number is the conversion of the fields, a date of the calendar and
// a day number survive the conversion there and back, no text passes 39 characters. A typed
// month/day/year text gives the day number of its fields.
#include <cstdint>
#include <cstring>
#include <string>

#include "dates/calendar_date.h"
#include "dates/date_format.h"
#include "dates/ged_date.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void check_flags(const GedDate& d) {
  const int qualifiers = d.about() + d.before() + d.after();
  PEDI_FUZZ_CHECK(qualifiers <= 1 && (qualifiers == 0 || d.yearOnly()), "qualifier flags");
  PEDI_FUZZ_CHECK(!d.yearOnly() || (d.noDay() && d.month == 1 && d.day == 1), "year only");
  PEDI_FUZZ_CHECK(!d.noDay() || d.day == 1, "no day but a day");
  PEDI_FUZZ_CHECK(!d.textKept() || d.yearOnly(), "a kept word without yearOnly");
  PEDI_FUZZ_CHECK((d.flags & 0x60) == 0, "unused flag bits");
  PEDI_FUZZ_CHECK(strnlen(d.text, sizeof d.text) <= kDateTextMax, "text not ended");
  PEDI_FUZZ_CHECK(d.textKept() || d.text[0] == '\0', "a text that is not kept");
  PEDI_FUZZ_CHECK(d.weekday >= 1 && d.weekday <= 7, "weekday " + std::to_string(d.weekday));
  CalendarDate same(d.month, d.day, d.year);
  PEDI_FUZZ_CHECK(same.dayNumber == d.dayNumber && same.weekday == d.weekday, "day number of the fields");
}

void check_round_trips(const GedDate& d) {
  static const uint32_t kLastDay = CalendarDate(12, 31, 32767).dayNumber;
  if (d.dayNumber <= kLastDay) {
    CalendarDate back(static_cast<int32_t>(d.dayNumber));
    CalendarDate again(back.month, back.day, back.year);
    PEDI_FUZZ_CHECK(again.dayNumber == d.dayNumber,
                    "day number " + std::to_string(d.dayNumber) + " comes back as " +
                        std::to_string(again.dayNumber));
  }
  const bool gap = d.year == 1582 && d.month == 10 && d.day >= 5 && d.day <= 14;
  if (d.year >= -4713 && d.year != 0 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
      d.day <= 28 && !gap) {
    CalendarDate back(static_cast<int32_t>(d.dayNumber));
    PEDI_FUZZ_CHECK(back.year == d.year && back.month == d.month && back.day == d.day,
                    "the date " + std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                        std::to_string(d.day) + " comes back as " + std::to_string(back.year) +
                        "-" + std::to_string(back.month) + "-" + std::to_string(back.day));
  }
}

void check_text(const char* text, const std::string& what) {
  PEDI_FUZZ_CHECK(text != nullptr, what + " gave none");
  PEDI_FUZZ_CHECK(strnlen(text, kDateTextSize) < kDateTextSize, what + " passes 39 characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string phrase(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  for (const std::string& line : {phrase, "2 DATE " + phrase}) {
    const GedDate date(line.c_str());
    check_flags(date);
    check_round_trips(date);
    const GedDate shouted(upper(line).c_str());
    PEDI_FUZZ_CHECK(shouted.dayNumber == date.dayNumber && shouted.flags == date.flags &&
                        upper(shouted.text) == upper(date.text),
                    "letter case changes the date");
    for (int options = 0; options < 4; ++options) {
      CalendarDate::setOption(kDateOptionTwoDigitYears, options & 1);
      CalendarDate::setOption(kDateOptionAbbreviatedNames, options & 2);
      for (int16_t style : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{1}, int16_t{2},
                            int16_t{3}, int16_t{4}, int16_t{5}, int16_t{6}, int16_t{7},
                            int16_t{8}, int16_t{9}, int16_t{10}, int16_t{32767}}) {
        check_text(date.format(style), "GedDate style " + std::to_string(style));
        check_text(static_cast<const CalendarDate&>(date).format(style),
                   "CalendarDate style " + std::to_string(style));
      }
      const std::string column = date.format(kColumnDateStyle);
      char out[kDateTextSize];
      format_ged_date_line(line.c_str(), out);
      PEDI_FUZZ_CHECK(column == out, "the column text differs from style 9");
    }
    check_text(date.toText(), "toText");
  }
  const CalendarDate typed(phrase.c_str());  // month/day/year text
  const CalendarDate same(typed.month, typed.day, typed.year);
  PEDI_FUZZ_CHECK(same.dayNumber == typed.dayNumber, "a typed date's day number");
  CalendarDate::setOption(kDateOptionTwoDigitYears, 0);
  CalendarDate::setOption(kDateOptionAbbreviatedNames, 0);
  return 0;
}
