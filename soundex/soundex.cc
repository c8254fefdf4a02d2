// soundex/soundex.cc
// Design note.
// 1. The working name is the input with every blank (0x20) left out and a to z upper-cased;
//    every other byte keeps a position of its own. It is never stored whole: the scan sees it
//    through a window of the next kWindow positions, refilled from the input as the scan moves
//    on. No group is longer than kLongestGroup letters, so the window always holds a whole group
//    and the character after it, and a name of any length is coded in full in fixed storage.
// 2. Positions reach the merge one at a time in increasing order, each with its slot (a digit
//    or none) and its character. The only change the merge makes is to empty a slot whose next
//    slot holds the same digit, so a slot is final once the position after it is known: only the
//    last position given is held back, and digits are collected as they become final.
// 3. An X after the first position is the one group whose code has more digits than it has
//    letters; its second digit goes to a position of its own that holds no letter (kNoLetter)
//    and is never read by the scan.

#include "soundex/soundex.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kCodeLength = 6;
constexpr int kLongestGroup = 7;  // SCHTSCH
constexpr int kWindow = kLongestGroup + 1;
constexpr unsigned char kNoLetter = 0;
constexpr int kRowGroups = 8;

// One line of the chart: groups that begin with the same letter and are coded alike. A code is
// one or two digits, or "-" for none. The scan moves on by `consumed` positions, except a vowel
// pair in the situation other, which moves on by `consumedOther` (0: as `consumed`).
struct ChartRow {
  const char* groups[kRowGroups];
  const char* start;        // the group begins at the first position of the working name
  const char* beforeVowel;  // A, E, I, O or U (not Y) follows the group
  const char* other;
  int consumed;
  int consumedOther = 0;
};

// Rows keep the order of the published chart, where CSZ and CZS follow CH and CK; the scan
// takes the longest matching group from the index kGroups below. Only the vowel pairs and H
// have a code before a vowel that differs from their code elsewhere.
constexpr ChartRow kChart[] = {
    {{"AI", "AJ", "AY"}, "0", "1", "-", 2, 1},
    {{"AU"}, "0", "7", "-", 2, 1},
    {{"A"}, "0", "-", "-", 1},
    {{"B"}, "7", "7", "7", 1},
    {{"CHS"}, "5", "54", "54", 3},
    {{"CH"}, "5", "5", "5", 2},
    {{"CK"}, "5", "5", "5", 2},
    {{"CSZ", "CZS"}, "4", "4", "4", 3},
    {{"CZ", "CS"}, "4", "4", "4", 2},
    {{"C"}, "5", "5", "5", 1},
    {{"DRZ", "DRS", "DSH", "DSZ", "DZH", "DZS"}, "4", "4", "4", 3},
    {{"DS", "DZ"}, "4", "4", "4", 2},
    {{"DT"}, "3", "3", "3", 2},
    {{"D"}, "3", "3", "3", 1},
    {{"EI", "EJ", "EY"}, "0", "1", "-", 2, 1},
    {{"EU"}, "1", "1", "-", 2, 1},
    {{"E"}, "0", "-", "-", 1},
    {{"FB"}, "7", "7", "7", 2},
    {{"F"}, "7", "7", "7", 1},
    {{"G"}, "5", "5", "5", 1},
    {{"H"}, "5", "5", "-", 1},
    {{"IA", "IE", "IU"}, "1", "-", "-", 2},  // consumes both letters in every situation
    {{"I"}, "0", "-", "-", 1},
    {{"J"}, "5", "5", "5", 1},
    {{"KS"}, "5", "54", "54", 2},
    {{"KH"}, "5", "5", "5", 2},
    {{"K"}, "5", "5", "5", 1},
    {{"L"}, "8", "8", "8", 1},
    {{"MN"}, "66", "66", "66", 2},
    {{"M"}, "6", "6", "6", 1},
    {{"NM"}, "66", "66", "66", 2},
    {{"N"}, "6", "6", "6", 1},
    {{"OI", "OJ", "OY"}, "0", "1", "-", 2, 1},
    {{"O"}, "0", "-", "-", 1},
    {{"PF", "PH"}, "7", "7", "7", 2},
    {{"P"}, "7", "7", "7", 1},
    {{"Q"}, "5", "5", "5", 1},
    {{"RZ", "RS"}, "94", "94", "94", 2},
    {{"R"}, "9", "9", "9", 1},
    {{"SCHTSCH"}, "2", "4", "4", 7},
    {{"SCHTCH", "SCHTSH"}, "2", "4", "4", 6},
    {{"SHTCH", "STSCH", "SHTSH"}, "2", "4", "4", 5},
    {{"SHCH", "STCH", "SZCZ", "SZCS", "STSH", "STRS", "STRZ"}, "2", "4", "4", 4},
    {{"SCHT", "SCHD"}, "2", "43", "43", 4},
    {{"SCH"}, "4", "4", "4", 3},
    {{"SHT", "SHD", "SZD", "SZT"}, "2", "43", "43", 3},
    {{"SC"}, "2", "4", "4", 2},
    {{"SH", "SZ"}, "4", "4", "4", 2},
    {{"ST", "SD"}, "2", "43", "43", 2},
    {{"S"}, "4", "4", "4", 1},
    {{"TTSCH"}, "4", "4", "4", 5},
    {{"TTCH", "TSCH", "TTSZ"}, "4", "4", "4", 4},
    {{"TCH", "TRZ", "TSH", "TTS", "TTZ", "TZS", "TSZ", "TRS"}, "4", "4", "4", 3},
    {{"TC", "TZ"}, "4", "4", "4", 2},
    {{"TH"}, "3", "3", "3", 2},
    {{"T"}, "3", "3", "3", 1},
    {{"UI", "UJ", "UY"}, "0", "1", "-", 2, 1},
    {{"U"}, "0", "-", "-", 1},
    {{"V"}, "7", "7", "7", 1},
    {{"W"}, "7", "7", "7", 1},
    {{"X"}, "5", "54", "54", 1},  // 54 takes two positions (design note 3)
    {{"Y"}, "1", "-", "-", 1},
    {{"ZHDZH"}, "2", "4", "4", 5},
    {{"ZDZH"}, "2", "4", "4", 4},
    {{"ZSCH"}, "4", "4", "4", 4},
    {{"ZSH"}, "4", "4", "4", 3},
    {{"ZDZ"}, "2", "4", "4", 3},
    {{"ZHD"}, "2", "43", "43", 3},
    {{"ZD"}, "2", "43", "43", 2},
    {{"ZS", "ZH"}, "4", "4", "4", 2},
    {{"Z"}, "4", "4", "4", 1},
};
constexpr int kRowCount = static_cast<int>(sizeof kChart / sizeof kChart[0]);

constexpr bool is_letter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool is_vowel(unsigned char c) {
  return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

constexpr int text_length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A code has one or two digits, or none (the chart is checked for it below), so its count
// needs no loop.
constexpr int digit_count(const char* code) { return code[0] == '-' ? 0 : code[1] == '\0' ? 1 : 2; }

constexpr bool code_is_sound(const char* code) {
  if (code[0] == '-') return code[1] == '\0';
  const int n = text_length(code);
  for (int i = 0; i < n; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
  }
  return n == 1 || n == 2;
}

// What the scan relies on: each row's groups begin with one letter, rows of a letter stand
// together in alphabetical order, every letter has a one-letter group (so a group always
// matches), and a group is as long as the positions it consumes and fits the window.
constexpr bool chart_is_sound() {
  int row = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    bool single = false;
    for (; row < kRowCount && kChart[row].groups[0][0] == letter; ++row) {
      const ChartRow& r = kChart[row];
      if (!code_is_sound(r.start) || !code_is_sound(r.beforeVowel) || !code_is_sound(r.other)) {
        return false;
      }
      if (r.consumedOther < 0 || r.consumedOther > r.consumed) return false;
      for (const char* group : r.groups) {
        if (group == nullptr) break;
        const int n = text_length(group);
        if (group[0] != letter || n != r.consumed || n > kLongestGroup) return false;
        for (int i = 0; i < n; ++i) {
          if (!is_letter(static_cast<unsigned char>(group[i]))) return false;
        }
        single = single || n == 1;
      }
    }
    if (!single) return false;
  }
  return row == kRowCount;
}
static_assert(chart_is_sound(), "the chart breaks an assumption of the scan");

// Every group of the chart with its length and row, those of one first letter together and
// longest first, so that the first group to match is the one the scan takes.
struct Group {
  const char* letters;
  int length;
  int row;
};

constexpr int count_groups() {
  int n = 0;
  for (const ChartRow& row : kChart) {
    for (const char* group : row.groups) n += group != nullptr;
  }
  return n;
}
constexpr int kGroupCount = count_groups();

constexpr std::array<Group, kGroupCount> kGroups = [] {
  std::array<Group, kGroupCount> groups{};
  int n = 0;
  for (int row = 0; row < kRowCount; ++row) {
    for (const char* letters : kChart[row].groups) {
      if (letters != nullptr) groups[n++] = Group{letters, text_length(letters), row};
    }
  }
  // The rows of a letter already stand together: within them, move each group up past the
  // shorter ones before it.
  for (int i = 1; i < kGroupCount; ++i) {
    for (int j = i; j > 0 && groups[j - 1].letters[0] == groups[j].letters[0] &&
                    groups[j - 1].length < groups[j].length;
         --j) {
      const Group moved = groups[j];
      groups[j] = groups[j - 1];
      groups[j - 1] = moved;
    }
  }
  return groups;
}();

// kFirstGroup[L - 'A'] is the first group of letter L in kGroups, kFirstGroup[26] the end.
constexpr std::array<uint8_t, 27> kFirstGroup = [] {
  std::array<uint8_t, 27> first{};
  int n = 0;
  for (int letter = 0; letter < 26; ++letter) {
    first[letter] = static_cast<uint8_t>(n);
    while (n < kGroupCount && kGroups[n].letters[0] == 'A' + letter) ++n;
  }
  first[26] = static_cast<uint8_t>(n);
  return first;
}();
static_assert(kGroupCount < 256 && kFirstGroup[26] == kGroupCount);

// The working name from the scan position on (design note 1): at[0] is the character at the
// scan position, NUL from the end of the name on; at[kWindow] stays NUL.
struct WorkingName {
  const unsigned char* rest;      // the input not yet taken into the window
  unsigned char at[2 * kWindow];  // NULs from kWindow on, so that a move takes a whole window
};

// The next position of the working name taken from `*rest`, NUL once the input has ended (and
// `*rest` then stays on its terminator).
unsigned char take_position(const unsigned char** rest) {
  while (**rest == ' ') ++*rest;
  const unsigned char c = **rest;
  if (c == '\0') return c;
  ++*rest;
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

void working_open(WorkingName* name, const char* input) {
  name->rest = reinterpret_cast<const unsigned char*>(input);
  for (int i = 0; i < kWindow; ++i) name->at[i] = take_position(&name->rest);
  std::memset(name->at + kWindow, 0, kWindow);
}

// Moves the scan position on by `n` (1 to kLongestGroup) positions.
void working_advance(WorkingName* name, int n) {
  // A move of a fixed size is a load and a store; the NULs it brings in are replaced below.
  unsigned char moved[kWindow];
  std::memcpy(moved, name->at + n, kWindow);
  std::memcpy(name->at, moved, kWindow);
  for (int i = kWindow - n; i < kWindow; ++i) name->at[i] = take_position(&name->rest);
}

// The longest group of the chart that the working name spells from the scan position on. The
// scan position holds a letter: its groups all begin with it, and its one-letter group, the
// last of them, always matches.
const Group& longest_group(const unsigned char* at) {
  int n = kFirstGroup[at[0] - 'A'];
  for (;; ++n) {
    const char* letters = kGroups[n].letters;
    int i = 1;
    while (letters[i] != '\0' && static_cast<unsigned char>(letters[i]) == at[i]) ++i;
    if (letters[i] == '\0') return kGroups[n];
  }
}

// The digits collected from the slots, merged as they arrive (design note 2). `held` is the
// digit of the last position given ('\0' for an empty slot) and `heldChar` its character.
struct Digits {
  char held;
  unsigned char heldChar;
  int count;
  char out[kCodeLength];
};

void digits_keep(Digits* digits, char digit) {
  if (digits->count < kCodeLength) digits->out[digits->count++] = digit;
}

// Gives the next position: its slot's digit ('\0' for none) and its character. The held slot
// is emptied when this one holds the same digit, unless the two characters are M and N in
// either order, so that the 66 of MN and NM survives.
void digits_put(Digits* digits, char digit, unsigned char c) {
  if (digits->held != '\0') {
    const bool mn = (digits->heldChar == 'M' && c == 'N') || (digits->heldChar == 'N' && c == 'M');
    if (digit != digits->held || mn) digits_keep(digits, digits->held);
  }
  digits->held = digit;
  digits->heldChar = c;
}

}  // namespace

void soundex_code(const char* name, char* code) {
  WorkingName working;
  working_open(&working, name == nullptr ? "" : name);
  if (!is_letter(working.at[0])) {
    std::memcpy(code, "------", kCodeLength + 1);
    return;
  }
  Digits digits{};
  bool atStart = true;
  while (working.at[0] != '\0') {
    if (!is_letter(working.at[0])) {
      digits_put(&digits, '\0', working.at[0]);
      working_advance(&working, 1);
      continue;
    }
    const Group& group = longest_group(working.at);
    const ChartRow* row = &kChart[group.row];
    const char* rowCode = row->other;
    int consumed = row->consumedOther != 0 ? row->consumedOther : row->consumed;
    if (atStart) {
      rowCode = row->start;
      consumed = row->consumed;
    } else if (is_vowel(working.at[group.length])) {
      rowCode = row->beforeVowel;
      consumed = row->consumed;
    }
    const int digitsOfCode = digit_count(rowCode);
    const int width = digitsOfCode > consumed ? digitsOfCode : consumed;
    for (int i = 0; i < width; ++i) {
      digits_put(&digits, i < digitsOfCode ? rowCode[i] : '\0',
                 i < consumed ? working.at[i] : kNoLetter);
    }
    working_advance(&working, consumed);
    atStart = false;
  }
  if (digits.held != '\0') digits_keep(&digits, digits.held);
  for (int i = 0; i < kCodeLength; ++i) code[i] = i < digits.count ? digits.out[i] : '0';
  code[kCodeLength] = '\0';
}

int soundex_compare(const char* first, const char* second) {
  char a[kCodeLength + 1];
  char b[kCodeLength + 1];
  soundex_code(first, a);
  soundex_code(second, b);
  if (a[0] == '-') return 1;
  const int order = std::memcmp(a, b, kCodeLength);  // compares the bytes unsigned
  return (order > 0) - (order < 0);
}
