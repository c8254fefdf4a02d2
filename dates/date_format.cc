#include "dates/date_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int16_t g_defaultStyle = 0;
uint8_t g_options = 0;  // the option numbers are their bit values

bool abbreviated() { return (g_options & kDateOptionAbbreviatedNames) != 0; }
int name_length() { return abbreviated() ? 3 : 9; }

// Appends to a result area and cuts at its last byte, so that no day or year value, however
// far out of range, writes past the 40 bytes.
class ResultText {
 public:
  explicit ResultText(char* area) : area_(area) { area_[0] = '\0'; }
  const char* text() const { return area_; }

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    size_t room = kDateTextSize - used_;
    if (room <= 1) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(area_ + used_, room, format, args);
    va_end(args);
    if (n > 0) used_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
  }
  // "%.*s": at most `length` bytes of `name`, up to its NUL.
  void name(const char* name, int length) {
    for (int i = 0; i < length && name[i] != '\0'; ++i) put(name[i]);
  }
  // "%0*d" with `pad` '0', "%*d" with ' ': a number from 0 up written out by hand, the column
  // style's every field; a negative one goes through add.
  void number(int value, int width, char pad) {
    if (value < 0) return add(pad == '0' ? "%0*d" : "%*d", width, value);
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) put(pad);
    while (n > 0) put(digits[--n]);
  }
  void era(int16_t year) {
    if (year < 0) add(" B.C.E.");
  }

 private:
  // Appends one byte, as add cuts: nothing once only the NUL's byte is left.
  void put(char c) {
    if (kDateTextSize - used_ <= 1) return;
    area_[used_++] = c;
    area_[used_] = '\0';
  }

  char* area_;
  size_t used_ = 0;
};

int magnitude(int16_t year) { return year < 0 ? -static_cast<int>(year) : year; }

int short_year(int16_t year) {
  int m = magnitude(year);
  return (g_options & kDateOptionTwoDigitYears) != 0 && m > 1899 ? m % 100 : m;
}

bool valid_month(int16_t month) { return month >= 1 && month <= 12; }
bool valid_weekday(int16_t weekday) { return weekday >= 1 && weekday <= 7; }

// "invalid date" in place of the whole text: a month outside 1 to 12, day 0 or year 0.
bool fails_date_guard(const CalendarDate& d) {
  return !valid_month(d.month) || d.day == 0 || d.year == 0;
}

bool has_zero_field(const CalendarDate& d) { return d.day == 0 || d.month == 0 || d.year == 0; }

const char* month_name(int16_t month) { return kMonthNames[month - 1]; }

// The three letters of the compact styles, which have no guard: a month outside the table
// (13 from a day-first phrase without a month name) shows as "???".
const char* month_letters(int16_t month) { return valid_month(month) ? month_name(month) : "???"; }

void format_calendar(const CalendarDate& d, int16_t style, ResultText& out) {
  const int n = name_length();
  switch (style) {
    case 1:
      if (!valid_weekday(d.weekday)) return out.add("invalid day");
      return out.name(kDayNames[d.weekday - 1], n);
    case 2:
      if (!valid_month(d.month)) return out.add("invalid month");
      return out.name(month_name(d.month), n);
    case 3:
      // No guard on day and year: a day 0 prints as 0.
      if (!valid_month(d.month) || !valid_weekday(d.weekday)) return out.add("invalid date");
      out.name(kDayNames[d.weekday - 1], n);
      out.add(", ");
      out.name(month_name(d.month), n);
      out.add(" %d, %d", d.day, magnitude(d.year));
      return out.era(d.year);
    case 4:
      if (fails_date_guard(d)) return out.add("invalid date");
      out.add("%d ", d.day);
      out.name(month_name(d.month), n);
      out.add(" %d", magnitude(d.year));
      return out.era(d.year);
    case 5:
      if (fails_date_guard(d)) return out.add("invalid date");
      out.name(month_name(d.month), n);
      out.add(" %02d %d", d.day, magnitude(d.year));
      return out.era(d.year);
    case 6:
      // The month is not held to 1 to 12 here nor in the numeric style: 13 prints as 13.
      if (has_zero_field(d)) return out.add("invalid date");
      return out.add("%02d/%02d/%02d", short_year(d.year), d.month, d.day);
    default:
      if (has_zero_field(d)) return out.add("invalid date");
      return out.add("%1d/%1d/%02d", d.month, d.day, short_year(d.year));
  }
}

// Styles 0, 5 and 7: month piece, day piece, year.
void format_ged_numeric(const GedDate& d, int16_t style, ResultText& out) {
  if (fails_date_guard(d)) return out.add("invalid date");
  if (d.yearOnly()) {
    if (abbreviated()) {
      if (d.about()) {
        out.add("c. ");
      } else if (d.before()) {
        out.add("bef");
      } else if (d.after()) {
        out.add("aft");
      } else if (style != 7) {
        out.add("   ");
      }
    }
  } else if (style == 5) {
    out.name(month_name(d.month), name_length());
  } else {
    out.add("%02d/", d.month);
  }
  if (d.yearOnly() || d.noDay()) {
    if (style == 5) {
      out.add("    ");
    } else if (style == 0) {
      out.add("  /");
    }
  } else if (style == 5) {
    out.add(" %02d ", d.day);
  } else {
    out.add("%02d/", d.day);
  }
  out.add("%d", magnitude(d.year));
  out.era(d.year);
}

void format_ged_compact(const GedDate& d, ResultText& out) {
  if (d.noDay()) {
    if (d.about()) {
      out.add("c. ");
    } else if (d.before()) {
      out.add("bef");
    } else if (d.after()) {
      out.add("aft");
    }
  } else {
    out.add("%02d", d.day);
  }
  if (d.yearOnly()) {
    out.add("   ");
  } else {
    out.name(month_letters(d.month), 3);
  }
  out.add("%4d", magnitude(d.year));
  out.era(d.year);
}

void format_ged_column(const GedDate& d, ResultText& out) {
  if (d.noDay()) {
    out.add("  ");
  } else {
    out.number(d.day, 2, '0');
  }
  if (d.yearOnly() && d.noDay()) {
    if (d.about()) {
      out.add("ABT");
    } else if (d.before()) {
      out.add("BEF");
    } else if (d.after()) {
      out.add("AFT");
    }
  } else if (d.yearOnly()) {
    out.add("   ");
  } else {
    out.name(month_letters(d.month), 3);
  }
  out.number(magnitude(d.year), 4, ' ');
}

}  // namespace

const char* CalendarDate::format(int16_t style) const {
  static char area[kDateTextSize];
  ResultText out(area);
  format_calendar(*this, style, out);
  return out.text();
}

const char* CalendarDate::toText() const {
  static char area[kDateTextSize];
  ResultText out(area);
  if (has_zero_field(*this)) {
    out.add("invalid date");
  } else {
    out.add("%1d/%1d/%4d", month, day, year);
  }
  return out.text();
}

const char* GedDate::format(int16_t style) const {
  if (style == 9 && textKept()) return text;
  static char area[kDateTextSize];
  ResultText out(area);
  switch (style) {
    case 0:
    case 5:
    case 7:
      format_ged_numeric(*this, style, out);
      break;
    case 8:
      format_ged_compact(*this, out);
      break;
    case 9:
      format_ged_column(*this, out);
      break;
    default:  // 1 to 4 and 6 as for any date; other numbers are the numeric style
      format_calendar(*this, style, out);
      break;
  }
  return out.text();
}

void CalendarDate::setDefaultStyle(int16_t style) { g_defaultStyle = style; }

int16_t CalendarDate::defaultStyle() { return g_defaultStyle; }

int CalendarDate::setOption(int16_t option, int on) {
  if (option != kDateOptionTwoDigitYears && option != kDateOptionAbbreviatedNames) return 0;
  if (on != 0) {
    g_options = static_cast<uint8_t>(g_options | option);
  } else {
    g_options = static_cast<uint8_t>(g_options & ~option);
  }
  return 1;
}

int date_write(ByteStream* out, const CalendarDate& date) {
  return stream_printf(out, "%s", date.format(g_defaultStyle));
}

int date_write_record(ByteStream* out, const SystemDate& record) {
  return stream_printf(out, "%d/%d/%d", record.month, record.day, record.year);
}

void format_ged_date_line(const char* line, char* out) {
  GedDate date(line);
  const char* text = date.format(kColumnDateStyle);
  size_t n = strnlen(text, kDateTextSize - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}
