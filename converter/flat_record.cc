#include "converter/flat_record.h"

#include <cstring>
#include <utility>

#include "converter/column_cut.h"
#include "gedcom/grammar.h"

constexpr ColumnSpec kColumns[kColumnCount] = {
    {"Control#", 4}, {"RIN", 6},        {"Name", 30},   {"Sex", 1},      {"Brth Dte", 9},
    {"Birth Place", 30}, {"Dth Dte", 9}, {"Death Place", 30}, {"Father", 30}, {"Mother", 30},
    {"Spouse", 30},  {"Surname", 15},   {"1st Name", 10}, {"Soundx", 6},
};

namespace {

ByteStream* g_output = nullptr;

// "%-*.*s": the text's first `width` bytes (up to its NUL, and never part of a UTF-8
// character), padded with blanks.
void fill_padded(char* to, const char* text, int width) {
  size_t n = 0;
  if (text != nullptr) {
    n = column_cut(text, static_cast<size_t>(width));
    std::memcpy(to, text, n);
  }
  std::memset(to + n, ' ', static_cast<size_t>(width) - n);
}

constexpr char kBlanks[kMaxColumnWidth + 1] = "                              ";

}  // namespace

void FlatRecord::setColumn(int column, const char* text, int width) {
  if (column < 0 || column >= kColumnCount) return;
  const int columnWidth = kColumns[column].width;
  if (width > columnWidth) width = columnWidth;
  if (width < 0) width = 0;
  // A narrower store leaves the rest of the column blank, as the line format pads it.
  fill_padded(values_[column], text, width);
  std::memset(values_[column] + width, ' ', static_cast<size_t>(columnWidth - width));
  present_[column] = true;
}

void FlatRecord::addSpouse(const char* text) {
  spouses_[spouseBucket(text)].emplace_back(text);
  ++spouseCount_;
  anySpouse_ = true;
}

int FlatRecord::spouseBucket(const char* text) {
  uint16_t h = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (;; ++p) {
    h ^= static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(*p)));
    h = static_cast<uint16_t>((h << 1) | (h >> 15));
    if (*p == '\0') break;
  }
  return h % kSpouseBuckets;
}

void FlatRecord::formatLine(char* line, const char* spouse) const {
  // Column by column with each width a constant: every copy is a few plain moves.
  char* at = line;
  auto put = [&]<int c>() {
    constexpr int width = kColumns[c].width;
    if (c == kSpouse && spouse != nullptr) {
      fill_padded(at, spouse, width);
    } else {
      std::memcpy(at, present_[c] ? values_[c] : kBlanks, width);
    }
    at += width;
    *at++ = ' ';
  };
  [&]<int... c>(std::integer_sequence<int, c...>) {
    (put.template operator()<c>(), ...);
  }(std::make_integer_sequence<int, kColumnCount>{});
  *at++ = '\r';
  *at++ = '\n';
}

void FlatRecord::writeLines(ByteStream* out) {
  char line[kLineLength];
  // A flag of its own says whether a spouse was stored: the 16-bit count wraps to 0 at 65,536.
  if (!anySpouse_) {
    formatLine(line, nullptr);
    if (out != nullptr) stream_write(out, line, sizeof line);
  } else {
    for (const auto& bucket : spouses_) {
      for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
        formatLine(line, it->c_str());
        if (out != nullptr) stream_write(out, line, sizeof line);
      }
    }
  }
  clear();
}

void FlatRecord::clear() {
  if (anySpouse_) {
    for (auto& bucket : spouses_) bucket.clear();
  }
  std::memset(present_, 0, sizeof present_);
  spouseCount_ = 0;
  anySpouse_ = false;
}

FlatRecord& flat_record() {
  static FlatRecord record;
  return record;
}

void flat_record_set_output(ByteStream* out) { g_output = out; }

int16_t writeRecord(GedNode*, char*) {
  flat_record().writeLines(g_output);
  return kActionCarryOn;
}
