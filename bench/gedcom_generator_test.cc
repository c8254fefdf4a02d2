/*
 * Generates files of several sizes and checks them with a small reader of its own, so that the
 * generator is not judged by its own code. ParsedFile cuts a text into records and collects syntax
 * faults as strings; the tests then walk those records to compare both sides of the family links,
 * the counts reported and the mix of dates, names and citations. Equal bytes, a refusing sink and
 * counts out of range are tested on the raw output. The parsed parts are views into the generated
 * string, so that string has to outlive them.
 */
#include "bench/gedcom_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Line {
  int level;
  std::string_view xref;  // without the '@' signs; empty when the line has none
  std::string_view tag;
  std::string_view value;
};

// Holds a level 0 line and all lines below it. The constructor of ParsedFile adds a record only
// together with its first line, so lines[0] exists in each one.
struct Record {
  std::vector<Line> lines;
  size_t bytes = 0;
};

// Splits the file into records of lines; every line that breaks the syntax the reader and the
// index scan accept becomes a fault.
struct ParsedFile {
  std::vector<Record> records;
  std::vector<std::string> faults;
  std::map<std::string_view, std::string_view> types;  // identifier -> record tag

  // Faults are collected instead of ending the parse, so one failed run shows them all. A line
  // whose level or identifier cannot be read is dropped; one with a bad tag, a level jump or a CR
  // is noted and still kept.
  explicit ParsedFile(const std::string& text) {
    size_t at = 0;
    // Starting at -1 lets the level check accept only level 0 for the first line.
    int previous = -1;
    int lineNumber = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) {
        faults.push_back("the file does not end with LF");
        break;
      }
      const std::string_view line(text.data() + at, end - at);
      at = end + 1;
      ++lineNumber;
      const std::string where = "line " + std::to_string(lineNumber) + " '" + std::string(line) + "': ";
      Line parsed{};
      size_t pos = 0;
      while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') parsed.level = parsed.level * 10 + (line[pos++] - '0');
      // A level with nothing after it, such as "0" alone, is refused here too, which keeps the
      // substr below within the line.
      if (pos == 0 || pos >= line.size() || line[pos] != ' ') {
        faults.push_back(where + "no level and blank");
        continue;
      }
      std::string_view rest = line.substr(pos + 1);
      if (!rest.empty() && rest[0] == '@') {
        // For "0 @I1@ INDI" the rest is "@I1@ INDI": the closing sign is at 3, the identifier is
        // the 2 bytes "I1" from 1, and the tag starts at 5, past the sign and the blank.
        const size_t close = rest.find('@', 1);
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ' ') {
          faults.push_back(where + "identifier not closed by '@' and a blank");
          continue;
        }
        parsed.xref = rest.substr(1, close - 1);
        rest = rest.substr(close + 2);
      }
      // With no blank the position is npos, so substr takes the whole rest as the tag and the
      // value stays empty.
      const size_t blank = rest.find(' ');
      parsed.tag = rest.substr(0, blank);
      if (blank != std::string_view::npos) parsed.value = rest.substr(blank + 1);
      if (parsed.tag.empty() || parsed.tag.size() > 31) faults.push_back(where + "tag empty or longer than 31");
      for (char c : parsed.tag) {
        if (c < '!' || c > '~') faults.push_back(where + "tag byte outside printable ASCII");
      }
      // At level 0 only HEAD and TRLR may go without an identifier; below it none is needed, but
      // the length limit still holds.
      if (parsed.xref.size() > 11 || (parsed.level == 0 && parsed.tag != "HEAD" && parsed.tag != "TRLR" &&
                                       parsed.xref.empty())) {
        faults.push_back(where + "identifier missing or longer than 11");
      }
      // Levels may fall by any amount but rise by one at most: 1 then 3 is a fault, 3 then 1 is
      // not.
      if (parsed.level > previous + 1) faults.push_back(where + "level jumps by more than one");
      if (line.find('\r') != std::string_view::npos) faults.push_back(where + "CR in a line");
      previous = parsed.level;
      if (parsed.level == 0) {
        records.emplace_back();
        // emplace leaves an existing entry alone, so a repeated identifier keeps the type of its
        // first record.
        if (!parsed.xref.empty() && !types.emplace(parsed.xref, parsed.tag).second) {
          faults.push_back(where + "identifier used twice");
        }
      }
      // This holds only until the first level 0 line; without the check, back() would be called on
      // an empty vector.
      if (records.empty()) {
        faults.push_back(where + "the file does not begin at level 0");
        continue;
      }
      records.back().lines.push_back(parsed);
      // The one added is the LF, which the view of the line leaves out.
      records.back().bytes += line.size() + 1;
    }
  }

  size_t count(std::string_view tag) const {
    size_t n = 0;
    for (const Record& r : records) n += r.lines[0].tag == tag;
    return n;
  }
};

// "@I12@" -> "I12"; empty for a value that is no pointer.
std::string_view pointer(std::string_view value) {
  // Three bytes are the least that leave a name between the signs, so "@@" counts as no pointer.
  if (value.size() < 3 || value.front() != '@' || value.back() != '@') return {};
  return value.substr(1, value.size() - 2);
}

// Where two texts first differ, with the line there, or "" when they are equal. (Comparing
// files of megabytes with EXPECT_EQ would have GoogleTest diff them line by line.)
std::string difference(const std::string& a, const std::string& b) {
  // The form with both ends stops at the end of the shorter text, so a text that is a prefix of
  // the other differs at its own length.
  const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (inA == a.end() && inB == b.end()) return "";
  const size_t at = static_cast<size_t>(inA - a.begin());
  // The search starts one byte before the difference, so that an LF at the difference itself is
  // not taken for the start of its line. If "0 HEAD\n1 X\n" meets "0 HEAD\n1 Y\n", the difference
  // is at 9, the LF found at 6, and the lines shown start at 7.
  const size_t lineStart = a.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  return "byte " + std::to_string(at) + ": '" + a.substr(from, a.find('\n', at) - from) + "' against '" +
         b.substr(from, b.find('\n', at) - from) + "'";
}

TEST(GedcomGenerator, TheSameCountGivesTheSameBytesInPiecesOrWhole) {
  GedgenCounts counts;
  const std::string first = gedgen_text(10000, &counts);
  EXPECT_EQ("", difference(first, gedgen_text(10000)));
  EXPECT_EQ(static_cast<int64_t>(first.size()), counts.bytes);

  std::string joined;
  int pieces = 0;
  gedgen_generate(10000, [&](const char* bytes, size_t length) {
    // The limit is 1,126,400 bytes, 77,824 above 1 MiB, as a piece may run past the mark by the
    // text that crosses it.
    EXPECT_LE(length, size_t{1100} << 10);
    joined.append(bytes, length);
    ++pieces;
    return true;
  });
  EXPECT_GT(pieces, 2);
  EXPECT_EQ("", difference(first, joined));
  // Shows that the count does change the output, and that difference() can report one.
  EXPECT_NE("", difference(first, gedgen_text(9999)));
}

TEST(GedcomGenerator, ARefusedPieceStopsTheGeneration) {
  int calls = 0;
  // At about 390 bytes an individual this file needs several pieces, so a generator that went on
  // after the refusal would call the sink again.
  const GedgenCounts counts = gedgen_generate(20000, [&](const char*, size_t) {
    ++calls;
    return false;
  });
  EXPECT_EQ(1, calls);
  EXPECT_EQ(-1, counts.bytes);
}

TEST(GedcomGenerator, CountsOutOfRangeGiveNothing) {
  // Takes the nearest count outside each end of the range and a negative one. The sink accepts
  // everything, so zero calls cannot come from a refusal.
  for (int64_t wanted : {int64_t{0}, int64_t{-5}, kGedgenMaxIndividuals + 1}) {
    int calls = 0;
    const GedgenCounts counts = gedgen_generate(wanted, [&](const char*, size_t) {
      ++calls;
      return true;
    });
    EXPECT_EQ(0, calls) << wanted;
    EXPECT_EQ(0, counts.individuals) << wanted;
    EXPECT_EQ(0, counts.bytes) << wanted;
  }
}

class GeneratedFile : public testing::TestWithParam<int64_t> {};

TEST_P(GeneratedFile, IsWellFormedAndEveryLinkHoldsBothWays) {
  GedgenCounts counts;
  const std::string text = gedgen_text(GetParam(), &counts);
  const ParsedFile file(text);
  EXPECT_EQ(std::vector<std::string>{}, file.faults);
  // An ASSERT, since it leaves the test at once: front() and back() below need records to exist.
  ASSERT_GE(file.records.size(), 3u);
  EXPECT_EQ("HEAD", file.records.front().lines[0].tag);
  EXPECT_EQ("TRLR", file.records.back().lines[0].tag);
  EXPECT_EQ(1u, file.records.back().lines.size());
  EXPECT_EQ(static_cast<size_t>(GetParam()), file.count("INDI"));
  EXPECT_EQ(static_cast<size_t>(counts.families), file.count("FAM"));
  EXPECT_EQ(static_cast<size_t>(counts.sources), file.count("SOUR"));
  EXPECT_EQ(static_cast<size_t>(counts.notes), file.count("NOTE"));

  // What each side of a link says: (individual, family) pairs.
  std::set<std::pair<std::string_view, std::string_view>> famc, chil, fams, partners;
  // Filled during the walk and compared with partnerSexes only after it, so the check does not
  // depend on individuals coming before families.
  std::map<std::string_view, std::string_view> sex;
  std::vector<std::pair<std::string_view, char>> partnerSexes;  // individual, expected sex
  // Maps the tag of a pointing line to the type its target record must have.
  const std::map<std::string_view, std::string_view> targetOf = {
      {"HUSB", "INDI"}, {"WIFE", "INDI"}, {"CHIL", "INDI"}, {"FAMC", "FAM"},
      {"FAMS", "FAM"},  {"SOUR", "SOUR"}, {"NOTE", "NOTE"}, {"SUBM", "SUBM"}};
  for (const Record& record : file.records) {
    const Line& top = record.lines[0];
    EXPECT_LT(record.bytes, 2000u) << top.xref;
    int names = 0;
    for (size_t i = 1; i < record.lines.size(); ++i) {
      const Line& line = record.lines[i];
      const std::string_view target = pointer(line.value);
      const auto expected = targetOf.find(line.tag);
      // SOUR and NOTE lines may also hold plain text; those have no target to look up.
      if (expected != targetOf.end() && !target.empty()) {
        const auto found = file.types.find(target);
        EXPECT_TRUE(found != file.types.end() && found->second == expected->second)
            << top.xref << " " << line.tag << " " << line.value;
      }
      // Family links stand at level 1. Deeper pointers, such as a citation below an event, have
      // had their target checked above and need no more.
      if (line.level != 1) continue;
      if (top.tag == "INDI") {
        if (line.tag == "FAMC") famc.emplace(top.xref, target);
        if (line.tag == "FAMS") fams.emplace(top.xref, target);
        if (line.tag == "SEX") sex[top.xref] = line.value;
        if (line.tag == "NAME") {
          ++names;
          // There must be text before the first slash and at least one byte between the two. In
          // "John /Smith/" the first is at 5 and the search from 7 finds the second at 11; in
          // "John //" it finds none.
          const size_t open = line.value.find('/');
          EXPECT_TRUE(open > 0 && open != std::string_view::npos && line.value.find('/', open + 2) != std::string_view::npos)
              << top.xref << " NAME " << line.value;
        }
      } else if (top.tag == "FAM") {
        // The pair is turned round to (individual, family): CHIL @I7@ in F3 gives (I7, F3), the
        // same as FAMC @F3@ in I7, so the sets can be compared directly.
        if (line.tag == "CHIL") chil.emplace(target, top.xref);
        if (line.tag == "HUSB" || line.tag == "WIFE") {
          partners.emplace(target, top.xref);
          partnerSexes.emplace_back(target, line.tag == "HUSB" ? 'M' : 'F');
        }
      }
    }
    if (top.tag == "INDI") {
      EXPECT_EQ(1, names) << top.xref;
    }
  }
  EXPECT_EQ(famc, chil);
  EXPECT_EQ(fams, partners);
  // An individual without a SEX line reads as an empty view here and so fails for either role.
  for (const auto& [who, wanted] : partnerSexes) EXPECT_EQ(std::string(1, wanted), sex[who]) << who;
  EXPECT_EQ(static_cast<int64_t>(text.size()), counts.bytes);
}

// The smallest counts leave little or no room for families. The names become n1, n2 and so on, as
// GoogleTest wants names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Counts, GeneratedFile, testing::Values(1, 2, 3, 10, 250, 10000),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

// The phrase kinds that the date parser tells apart.
std::string_view date_kind(std::string_view value) {
  std::vector<std::string_view> words;
  // Running while at equals the size gives an empty value one empty word, so words[0] below is
  // always there.
  for (size_t at = 0; at <= value.size();) {
    const size_t end = std::min(value.find(' ', at), value.size());
    words.push_back(value.substr(at, end - at));
    at = end + 1;
  }
  // The hyphen is allowed, so a word such as 1850-51 passes as a number.
  auto isNumber = [](std::string_view w) {
    return !w.empty() && w.find_first_not_of("-0123456789") == std::string_view::npos;
  };
  auto isMonth = [](std::string_view w) {
    static const std::set<std::string> kNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string upper(w);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return kNames.count(upper) > 0;
  };
  // Only a single number may follow: "ABT 1850" is ABT, while "ABT MAR 1850" is other. The word
  // returned is a view into the value.
  if (words[0] == "ABT" || words[0] == "BEF" || words[0] == "AFT") {
    return words.size() == 2 && isNumber(words[1]) ? words[0] : "other";
  }
  if (words[0] == "BET") return words.size() == 4 && words[2] == "AND" ? words[0] : "other";
  if (words.size() == 1 && isNumber(words[0])) return "year";
  if (words.size() == 2 && isMonth(words[0]) && isNumber(words[1])) return "month year";
  if (words.size() == 3 && isNumber(words[0]) && isMonth(words[1]) && isNumber(words[2])) return "day month year";
  return "other";
}

TEST(GedcomGenerator, TenThousandLookLikeARealTree) {
  GedgenCounts counts;
  const std::string text = gedgen_text(10000, &counts);
  const ParsedFile file(text);
  const double perIndividual = static_cast<double>(text.size()) / 10000.0;
  // Allows 331.5 to 448.5 bytes per individual.
  EXPECT_NEAR(390.0, perIndividual, 390.0 * 0.15);
  const double familiesPerIndividual = static_cast<double>(counts.families) / 10000.0;
  EXPECT_GT(familiesPerIndividual, 0.3);
  EXPECT_LT(familiesPerIndividual, 0.6);

  std::map<int, int> withFams;  // number of FAMS lines -> individuals
  std::map<std::string_view, int> dateKinds;
  int dates = 0, withParents = 0, suffixes = 0, citations = 0, notePointers = 0, noteTexts = 0;
  for (const Record& record : file.records) {
    // Source and note records are left out because their own level 0 lines carry the tags SOUR and
    // NOTE and would be counted as citations and notes.
    if (record.lines[0].tag != "INDI" && record.lines[0].tag != "FAM") continue;
    int fams = 0;
    std::string_view event;
    for (const Line& line : record.lines) {
      // Remembers the level 1 line that a following DATE belongs to, so that only dates of births,
      // deaths and marriages are sorted by kind.
      if (line.level == 1) event = line.tag;
      if (line.tag == "FAMS") ++fams;
      if (line.tag == "FAMC") ++withParents;
      // A name with nothing after the surname ends in its slash; "John /Smith/ Jr." does not.
      if (line.tag == "NAME" && line.value.back() != '/') ++suffixes;
      if (line.tag == "SOUR") ++citations;
      if (line.tag == "NOTE") ++(pointer(line.value).empty() ? noteTexts : notePointers);
      if (line.tag == "DATE" && (event == "BIRT" || event == "DEAT" || event == "MARR")) {
        ++dates;
        ++dateKinds[date_kind(line.value)];
      }
    }
    // Families have no FAMS lines and would swell the group of individuals with none.
    if (record.lines[0].tag == "INDI") ++withFams[fams];
  }
  EXPECT_GT(withFams[2], 100);
  EXPECT_GT(withFams[3], 10);
  EXPECT_GT(withFams[0], 1000);
  EXPECT_GT(withParents, 4000);
  EXPECT_LT(withParents, 9000);
  EXPECT_GT(suffixes, 20);
  EXPECT_GT(citations, 5000);
  EXPECT_GT(notePointers, 300);
  EXPECT_GT(noteTexts, 300);
  for (std::string_view kind : {"day month year", "month year", "year", "ABT", "BEF", "AFT", "BET"}) {
    // Each kind must make up more than about one percent of the dates counted, and a kind that
    // never occurs reads as 0 and fails.
    EXPECT_GT(dateKinds[kind], dates / 100) << kind;
  }
  EXPECT_GT(dateKinds["day month year"], dates / 3);
}

}  // namespace
