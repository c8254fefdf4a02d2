#include "converter/field_actions.h"

#include <cstdio>
#include <cstring>

#include "converter/flat_record.h"
#include "dates/date_format.h"
#include "dates/ged_date.h"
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

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Copies bytes [from, to) without trailing spaces and then without leading white space.
void copy_trimmed(const char* from, const char* to, char* out) {
  while (to > from && to[-1] == ' ') --to;
  while (from < to && is_white(static_cast<unsigned char>(*from))) ++from;
  size_t n = static_cast<size_t>(to - from);
  std::memcpy(out, from, n);
  out[n] = '\0';
}

}  // namespace

void field_actions_set_control_number(const char* control) {
  std::snprintf(g_control, sizeof g_control, "%s", control != nullptr ? control : "");
}

NameParts split_name(const char* value) {
  NameParts parts{};
  size_t length = std::strlen(value);
  const char* end = value + (length < kNameWindow ? length : kNameWindow);
  const char* last = nullptr;
  for (const char* p = value; p < end; ++p) {
    if (*p == '/') last = p;
  }
  if (last == nullptr) {
    copy_trimmed(value, end, parts.given);
    return parts;
  }
  const char* first = nullptr;
  for (const char* p = value; p < last; ++p) {
    if (*p == '/') first = p;
  }
  if (first == nullptr) {
    // What follows a single slash is dropped.
    copy_trimmed(value, last, parts.given);
    return parts;
  }
  copy_trimmed(value, first, parts.given);
  copy_trimmed(first + 1, last, parts.surname);
  copy_trimmed(last + 1, end, parts.suffix);
  return parts;
}

void format_name(const NameParts& parts, char* out) {
  // Each part cut to the 30-character window, the whole padded with blanks to the column
  // width; the parts hold at most 30 characters each, so the longest text (93) fits 96 bytes.
  char* at = out;
  auto add = [&at](const char* text) {
    size_t n = strnlen(text, kNameWindow);
    std::memcpy(at, text, n);
    at += n;
  };
  if (parts.given[0] == '\0' && parts.suffix[0] == '\0') {
    add(parts.surname);
  } else if (parts.surname[0] == '\0') {
    add(parts.given);
    add(" ");
    add(parts.suffix);
  } else {
    add(parts.surname);
    add(", ");
    add(parts.given);
    add(" ");
    add(parts.suffix);
  }
  while (at < out + kMaxColumnWidth) *at++ = ' ';
  *at = '\0';
}

int16_t storexref(GedNode* node, char*) {
  FlatRecord& record = flat_record();
  record.setColumn(kControl, g_control, kColumns[kControl].width);
  const char* xref = gednode_xref(node);
  if (xref == nullptr) return 99;
  const char* start = xref + 1;
  const char* close = std::strchr(start, '@');
  size_t n = close != nullptr ? static_cast<size_t>(close - start) : std::strlen(start);
  char rin[7];
  if (n > 6) n = 6;
  std::memcpy(rin, start, n);
  rin[n] = '\0';
  record.setColumn(kRin, rin, kColumns[kRin].width);
  return 99;
}

int16_t storeName(GedNode* node, char* argument) {
  const char* value = gednode_value(node);
  if (value == nullptr) return 99;
  NameParts parts = split_name(value);
  char name[96];
  format_name(parts, name);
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
  return 99;
}

int16_t storeSex(GedNode* node, char*) {
  const char* value = gednode_value(node);
  flat_record().setColumn(kSex, value != nullptr ? value : "", kColumns[kSex].width);
  return 99;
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
  return 99;
}

int16_t storeDate(GedNode* node, char* argument) {
  const char* value = gednode_value(node);
  if (value == nullptr || value[0] == '\0') return 99;
  int column;
  switch (argument_letter(argument)) {
    case 'B':
      column = kBirthDate;
      break;
    case 'D':
      column = kDeathDate;
      break;
    default:
      return 99;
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
  return 99;
}
