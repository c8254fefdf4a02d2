#include "converter/field_actions.h"

#include <cstdio>
#include <cstring>

#include "converter/column_cut.h"
#include "converter/flat_record.h"
#include "dates/date_format.h"
#include "dates/ged_date.h"
#include "gedcom/ged_chars.h"
#include "gedcom/grammar.h"
#include "soundex/soundex.h"

namespace {

char g_control[5] = "";

constexpr int kNameWindow = 30;   // only the first 30 characters of a NAME value count
constexpr int kDateLineMax = 99;  // the "2 DATE ..." line handed to the date parser

// The first character after the first space of the argument, or 0 when there is none.
char argument_letter(const char* argument) {
  if (argument == nullptr) return 0;
  const char* space = std::strchr(argument, ' ');
  return space == nullptr ? 0 : space[1];
}

// Copies bytes [from, to) without trailing spaces and then without leading white space;
// the length copied.
size_t copy_trimmed(const char* from, const char* to, char* out) {
  while (to > from && to[-1] == ' ') --to;
  while (from < to && ged_is_white(*from)) ++from;
  size_t n = static_cast<size_t>(to - from);
  std::memcpy(out, from, n);
  out[n] = '\0';
  return n;
}

// The lengths of the three parts of a name, each at most kNameWindow.
struct PartLengths {
  size_t given;
  size_t surname;
  size_t suffix;
};

// split_name, giving the lengths of the parts as well. The window ends at the value's NUL or
// after kNameWindow bytes, whichever comes first (before a UTF-8 character that would not fit
// whole), and one pass over it finds its last slash and the slash before that.
PartLengths split_parts(const char* value, NameParts& parts) {
  const char* last = nullptr;
  const char* first = nullptr;
  const char* end = value;
  for (const char* window = value + column_cut(value, kNameWindow); end < window; ++end) {
    if (*end == '/') {
      first = last;
      last = end;
    }
  }
  parts.surname[0] = '\0';
  parts.suffix[0] = '\0';
  if (last == nullptr) return {copy_trimmed(value, end, parts.given), 0, 0};
  // What follows a single slash is dropped.
  if (first == nullptr) return {copy_trimmed(value, last, parts.given), 0, 0};
  PartLengths n;
  n.given = copy_trimmed(value, first, parts.given);
  n.surname = copy_trimmed(first + 1, last, parts.surname);
  n.suffix = copy_trimmed(last + 1, end, parts.suffix);
  return n;
}

// format_name with the parts' lengths known (each at most kNameWindow).
void format_parts(const NameParts& parts, const PartLengths& n, char* out) {
  char* at = out;
  auto add = [&at](const char* text, size_t length) {
    std::memcpy(at, text, length);
    at += length;
  };
  if (n.given == 0 && n.suffix == 0) {
    add(parts.surname, n.surname);
  } else if (n.surname == 0) {
    add(parts.given, n.given);
    *at++ = ' ';
    add(parts.suffix, n.suffix);
  } else {
    add(parts.surname, n.surname);
    *at++ = ',';
    *at++ = ' ';
    add(parts.given, n.given);
    *at++ = ' ';
    add(parts.suffix, n.suffix);
  }
  while (at < out + kMaxColumnWidth) *at++ = ' ';
  *at = '\0';
}

}  // namespace

void field_actions_set_control_number(const char* control) {
  std::snprintf(g_control, sizeof g_control, "%s", control != nullptr ? control : "");
}

NameParts split_name(const char* value) {
  NameParts parts{};
  split_parts(value, parts);
  return parts;
}

void format_name(const NameParts& parts, char* out) {
  // Each part cut to the 30-character window, the whole padded with blanks to the column
  // width; the parts hold at most 30 characters each, so the longest text (93) fits 96 bytes.
  const PartLengths n = {strnlen(parts.given, kNameWindow), strnlen(parts.surname, kNameWindow),
                         strnlen(parts.suffix, kNameWindow)};
  format_parts(parts, n, out);
}

int16_t storexref(GedNode* node, char*) {
  FlatRecord& record = flat_record();
  record.setColumn(kControl, g_control, kColumns[kControl].width);
  const char* xref = gednode_xref(node);
  if (xref == nullptr) return kActionCarryOn;
  const char* start = xref + 1;
  const char* close = std::strchr(start, '@');
  size_t n = close != nullptr ? static_cast<size_t>(close - start) : std::strlen(start);
  char rin[7];
  if (n > 6) n = 6;
  std::memcpy(rin, start, n);
  rin[n] = '\0';
  record.setColumn(kRin, rin, kColumns[kRin].width);
  return kActionCarryOn;
}

int16_t storeName(GedNode* node, char* argument) {
  const char* value = gednode_value(node);
  if (value == nullptr) return kActionCarryOn;
  NameParts parts;
  const PartLengths lengths = split_parts(value, parts);
  char name[96];
  format_parts(parts, lengths, name);
  FlatRecord& record = flat_record();
  switch (argument_letter(argument)) {
    case 'F':
      record.setColumn(kFather, name, kColumns[kFather].width);
      break;
    case 'M':
      record.setColumn(kMother, name, kColumns[kMother].width);
      break;
    case 'S':
      record.addSpouse(name);
      break;
    case 'I': {
      record.setColumn(kName, name, kColumns[kName].width);
      record.setColumn(kFirstName, parts.given, kColumns[kFirstName].width);
      record.setColumn(kSurname, parts.surname, kColumns[kSurname].width);
      char code[7];
      soundex_code(parts.surname, code);
      record.setColumn(kSoundex, code, kColumns[kSoundex].width);
      break;
    }
    default:
      break;
  }
  return kActionCarryOn;
}

int16_t storeSex(GedNode* node, char*) {
  const char* value = gednode_value(node);
  flat_record().setColumn(kSex, value != nullptr ? value : "", kColumns[kSex].width);
  return kActionCarryOn;
}

int16_t storePlace(GedNode* node, char* argument) {
  const char* value = gednode_value(node);
  if (value == nullptr) value = "";
  switch (argument_letter(argument)) {
    case 'B':
      flat_record().setColumn(kBirthPlace, value, kColumns[kBirthPlace].width);
      break;
    case 'D':
      flat_record().setColumn(kDeathPlace, value, kColumns[kDeathPlace].width);
      break;
    default:
      break;
  }
  return kActionCarryOn;
}

int16_t storeDate(GedNode* node, char* argument) {
  const char* value = gednode_value(node);
  if (value == nullptr || value[0] == '\0') return kActionCarryOn;
  int column;
  switch (argument_letter(argument)) {
    case 'B':
      column = kBirthDate;
      break;
    case 'D':
      column = kDeathDate;
      break;
    default:
      return kActionCarryOn;
  }
  // The date parser reads a whole line: "2 " and the node's text, cut to the line's room.
  char line[kDateLineMax + 1];
  const char* nodeText = gednode_text(node);
  const size_t n = strnlen(nodeText, kDateLineMax - 2);
  line[0] = '2';
  line[1] = ' ';
  std::memcpy(line + 2, nodeText, n);
  line[2 + n] = '\0';
  char text[kDateTextSize];
  format_ged_date_line(line, text);
  flat_record().setColumn(column, text, kColumns[column].width);
  return kActionCarryOn;
}
