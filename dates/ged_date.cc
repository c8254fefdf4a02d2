#include "dates/ged_date.h"

#include <cstring>

namespace {

// One word of the line: [begin, end), empty (begin == end) when the line has no such word.
struct Word {
  const char* begin;
  const char* end;
  bool present() const { return begin != end; }
  int16_t value() const { return date_number(begin, end); }
};

// The words of the line, fifth at most: level, tag and the three words a phrase form reads.
// Only the space separates words; a tab or any other byte belongs to the word it stands in.
constexpr int kLineWords = 5;

void split_words(const char* line, Word* words) {
  const char* p = line;
  for (int i = 0; i < kLineWords; ++i) {
    while (*p == ' ') ++p;
    const char* begin = p;
    while (*p != '\0' && *p != ' ') ++p;
    words[i] = Word{begin, p};
  }
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the word's first three characters equal `prefix` (three characters) without
// regard to the case of ASCII letters.
bool starts_like(const Word& word, const char* prefix) {
  if (word.end - word.begin < 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (fold(word.begin[i]) != fold(prefix[i])) return false;
  }
  return true;
}

// The qualifier words in the order they are tried, with the flag each sets.
struct Qualifier {
  const char* word;
  uint8_t flag;
};
constexpr Qualifier kQualifiers[] = {
    {"ABO", kDateAbout}, {"ABT", kDateAbout}, {"CIR", kDateAbout},
    {"CA.", kDateAbout},  // "CA" alone is too short to match anything
    {"BEF", kDateBefore}, {"AFT", kDateAfter},
};

uint8_t qualifier_of(const Word& word) {
  for (const Qualifier& q : kQualifiers) {
    if (starts_like(word, q.word)) return q.flag;
  }
  return 0;
}

int16_t month_of(const Word& word) {
  for (int m = 0; m < 12; ++m) {
    if (starts_like(word, kMonthNames[m])) return static_cast<int16_t>(m + 1);
  }
  return 0;
}

}  // namespace

int16_t ged_date_month(const char* begin, const char* end) { return month_of(Word{begin, end}); }

GedDate::GedDate() : flags(0), text{} {}

GedDate::GedDate(const char* line) : flags(0), text{} {
  if (line == nullptr) line = "";
  Word words[kLineWords];
  split_words(line, words);
  const Word& w1 = words[2];
  const Word& w2 = words[3];
  const Word& w3 = words[4];

  bool keepText = false;
  if (int16_t named = month_of(w1); named != 0) {
    month = named;
    int16_t n = w2.value();
    if (w3.present()) {  // OCT 15 1582, OCT 15, 1582
      day = n;
      year = w3.value();
    } else if (n > 1000) {  // OCT 1582
      year = n;
      day = 1;
      flags |= kDateNoDay;
    } else if (!w2.present()) {  // OCT alone (also Deceased, which names December): no day
      day = 1;
      year = 0;
      flags |= kDateNoDay;
    } else {  // OCT 15: day n, no year given
      day = n;
      year = 0;
    }
  } else if (int16_t v = w1.value(); v >= 1 && v <= 31) {  // 15 OCT 1582
    day = v;
    int16_t second = month_of(w2);
    month = second != 0 ? second : 13;
    year = w3.value();
  } else {
    if (uint8_t qualifier = qualifier_of(w1); qualifier != 0) {
      flags |= qualifier;
      year = w2.value();  // only a bare year is understood after a qualifier
    } else if (v != 0 && !w2.present()) {  // a bare year, plain from 1500 to 1999
      year = v;
      keepText = v < 1500 || v > 1999;
    } else {  // FROM 1850 TO 1860, EST 1850, 1850 BC, 32 OCT 1582, (illegible), no phrase
      year = 0;
      keepText = true;
    }
    month = 1;
    day = 1;
    flags |= kDateYearOnly | kDateNoDay;
  }
  toDayNumber();
  if (keepText) {
    flags |= kDateTextKept;
    size_t n = static_cast<size_t>(w1.end - w1.begin);
    if (n > kDateTextMax) n = kDateTextMax;
    std::memcpy(text, w1.begin, n);
    text[n] = '\0';
  }
}
