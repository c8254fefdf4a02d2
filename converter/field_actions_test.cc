#include "converter/field_actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "converter/flat_record.h"
#include "soundex/soundex.h"
#include "tests/support/library_test.h"

namespace {

// Runs actions on nodes made over line texts and reads back the line they produce.
class FieldActions : public LibraryTest {
 protected:
  GedNode* node(const std::string& text) {
    texts_.push_back(text);
    return gednode_create_copy(texts_.back().c_str(), nullptr, nullptr);
  }
  std::string line() {
    ScratchDir dir("fields");
    ByteStream* out = stream_open("flat.out", "wb");
    flat_record().writeLines(out);
    stream_close(out);
    std::string all = dir.read("flat.out");
    EXPECT_EQ(static_cast<size_t>(kLineLength), all.size());
    return all;
  }
  static std::string column(const std::string& line, int c) {
    size_t at = 0;
    for (int i = 0; i < c; ++i) at += static_cast<size_t>(kColumns[i].width) + 1;
    std::string value = line.substr(at, static_cast<size_t>(kColumns[c].width));
    return value.erase(value.find_last_not_of(' ') + 1);  // blanks at the end do not matter here
  }
  void TearDown() override {
    flat_record().writeLines(nullptr);  // nothing stored here reaches the next test
    LibraryTest::TearDown();
  }
  std::vector<std::string> texts_;
  char argI_[12] = "storeName I";
};

struct NameCase {
  const char* name;
  const char* value;
  const char* shown;
  const char* surname;
  const char* first;
};

class StoreNameI : public FieldActions, public testing::WithParamInterface<NameCase> {};

TEST_P(StoreNameI, SplitsAtTheLastTwoSlashesOfTheFirstThirtyCharacters) {
  const NameCase& c = GetParam();
  storeName(node(std::string("NAME ") + c.value), argI_);
  std::string l = line();
  EXPECT_EQ(c.shown, column(l, kName));
  EXPECT_EQ(c.surname, column(l, kSurname));
  EXPECT_EQ(c.first, column(l, kFirstName));
  char code[7];
  soundex_code(c.surname, code);
  EXPECT_EQ(code, column(l, kSoundex));
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoreNameI,
    testing::Values(
        NameCase{"plain", "John /Smith/", "Smith, John", "Smith", "John"},
        NameCase{"suffix", "John Henry /Smith/ Jr.", "Smith, John Henry Jr.", "Smith", "John Henry"},
        NameCase{"surnameOnly", "/Smith/", "Smith", "Smith", ""},
        NameCase{"surnameAndSuffix", "/Smith/ Jr.", "Smith,  Jr.", "Smith", ""},
        NameCase{"noSlashes", "John Smith", "John Smith", "", "John Smith"},
        NameCase{"oneSlash", "John /Smith", "John", "", "John"},
        NameCase{"slashBeyond30", "Johann Sebastian Christoph /Bachmann/",
                 "Johann Sebastian Christoph", "", "Johann Seb"},
        NameCase{"trimmed", "  Ann\t /  Lee  /  II  ", "Lee, Ann\t II", "Lee", "Ann\t"},
        NameCase{"empty", "", "", "", ""},
        // A UTF-8 surname of 16 bytes keeps its first seven Cyrillic letters (14 bytes) in the
        // 15-byte Surname column, and "\xC3\xA9" that would straddle the 10-byte 1st Name edge
        // is left out whole.
        NameCase{"utf8Columns",
                 "Marie-Jos\xC3\xA9 /\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8"
                 "\xD1\x87/",
                 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x87, Marie-Jos\xC3\xA9",
                 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8", "Marie-Jos"},
        // The same shape in Latin-1 is cut by bytes.
        NameCase{"latin1Columns", "Marie-Jos\xE9 /Ivanovichevsky\xE9/",
                 "Ivanovichevsky\xE9, Marie-Jos\xE9", "Ivanovichevsky\xE9", "Marie-Jos\xE9"},
        // The 30-byte name window ends before a character that would not fit whole ("\xC3\x89"
        // at bytes 30 and 31): the suffix ends whole.
        NameCase{"utf8Window", "Jean /Dupont/ Marie-Th\xC3\xA9r\xC3\xA8se\xC3\x89va",
                 "Dupont, Jean Marie-Th\xC3\xA9r\xC3\xA8se", "Dupont", "Jean"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole text, beyond the 30 characters a column shows: the spouse set keeps all of it.
TEST(FormatName, JoinsThePartsAndPadsToThirtyCharacters) {
  struct Case {
    NameParts parts;
    std::string text;
  };
  const std::string g(30, 'g'), s(30, 's'), x(30, 'x');
  const Case cases[] = {
      {{"John", "Smith", ""}, "Smith, John " + std::string(18, ' ')},
      {{"John", "", ""}, "John " + std::string(25, ' ')},
      {{"", "", "Jr."}, " Jr." + std::string(26, ' ')},
      {{"", "Smith", ""}, "Smith" + std::string(25, ' ')},
      {{"", "", ""}, std::string(30, ' ')},
      {{}, std::string(30, ' ')},
  };
  for (const Case& c : cases) {
    char out[96];
    std::memset(out, '#', sizeof out);
    format_name(c.parts, out);
    EXPECT_EQ(c.text, out);
  }
  NameParts longest{};
  std::memcpy(longest.given, g.data(), 30);
  std::memcpy(longest.surname, s.data(), 30);
  std::memcpy(longest.suffix, x.data(), 30);
  char out[96];
  format_name(longest, out);
  EXPECT_EQ(s + ", " + g + " " + x, out);  // 93 characters, no padding
}

TEST_F(FieldActions, FatherMotherAndSpouseGetTheFormattedName) {
  char f[] = "storeName F", m[] = "storeName M", s[] = "storeName S";
  storeName(node("NAME Hugh /Brunty/"), f);
  storeName(node("NAME Eleanor /McClory/"), m);
  storeName(node("NAME Maria /Branwell/"), s);
  std::string l = line();
  EXPECT_EQ("Brunty, Hugh", column(l, kFather));
  EXPECT_EQ("McClory, Eleanor", column(l, kMother));
  EXPECT_EQ("Branwell, Maria", column(l, kSpouse));
  EXPECT_EQ("", column(l, kName));
}

TEST_F(FieldActions, ArgumentsWithoutALetterOrWithAnUnknownOneFillNothing) {
  char noSpace[] = "storeName", unknown[] = "storeName X", tab[] = "storeName\tI";
  storeName(node("NAME John /Smith/"), noSpace);
  storeName(node("NAME John /Smith/"), unknown);
  storeName(node("NAME John /Smith/"), tab);
  char date[] = "storeDate Q";
  storeDate(node("DATE 1 JAN 1900"), date);
  EXPECT_EQ(std::string(254, ' ') + "\r\n", line());
}

TEST_F(FieldActions, TheSecondNameWins) {
  storeName(node("NAME John /Smith/"), argI_);
  storeName(node("NAME Jack /Jones/"), argI_);
  EXPECT_EQ("Jones, Jack", column(line(), kName));
}

TEST_F(FieldActions, StorexrefTakesTheControlNumberAndSixCharactersOfTheIdentifier) {
  field_actions_set_control_number("17");
  storexref(node("@I12@ INDI"), nullptr);
  std::string l = line();
  EXPECT_EQ("17   I12    ", l.substr(0, 12));
  storexref(node("@I12345678@ INDI"), nullptr);
  EXPECT_EQ("I12345", column(line(), kRin));
  field_actions_set_control_number("");
}

TEST_F(FieldActions, SexPlaceAndDate) {
  char b[] = "storePlace B", d[] = "storePlace D", bd[] = "storeDate B", dd[] = "storeDate D";
  storeSex(node("SEX MALE"), nullptr);
  storePlace(node("PLAC " + std::string(40, 'p')), b);
  storePlace(node("PLAC Haworth"), d);
  storeDate(node("DATE 17 MAR 1777"), bd);
  storeDate(node("DATE 7 JUN 1861"), dd);
  storeDate(node("DATE"), dd);  // no value: the column keeps what it had
  std::string l = line();
  EXPECT_EQ("M", column(l, kSex));
  EXPECT_EQ(std::string(30, 'p'), column(l, kBirthPlace));
  EXPECT_EQ("Haworth", column(l, kDeathPlace));
  EXPECT_EQ("17Mar1777", column(l, kBirthDate));
  EXPECT_EQ("07Jun1861", column(l, kDeathDate));
}

// The parser sees "2 " and the first 97 characters of the line's text.
TEST_F(FieldActions, ADateLineIsCutAfterNinetySevenCharacters) {
  char bd[] = "storeDate B";
  storeDate(node("DATE 7 JUN" + std::string(83, ' ') + "1861"), bd);  // 97 characters
  EXPECT_EQ("07Jun1861", column(line(), kBirthDate));
  storeDate(node("DATE 7 JUN" + std::string(84, ' ') + "1861"), bd);
  EXPECT_EQ("07Jun 186", column(line(), kBirthDate));
}

// Whatever stands before the tag (blanks, an identifier, nothing at all after it), the value
// an action stores is the one gednode_value finds.
TEST_F(FieldActions, ThePlaceIsTheValueWhereverTheTagBegins) {
  char b[] = "storePlace B";
  const char* texts[] = {"PLAC Haworth, Yorkshire", "PLAC\t \tHaworth ", "PLAC", "PLAC ",
                         "  PLAC Leeds", "@P1@ PLAC York", "@P1 PLAC York", "\tPLAC x",
                         "PLAC\xC3\xA9 Z\xC3\xBCrich"};
  for (const char* text : texts) {
    GedNode* n = node(text);
    storePlace(n, b);
    std::string expected = std::string(gednode_value(n)).substr(0, 30);
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(expected, column(line(), kBirthPlace)) << text;
  }
}

}  // namespace
