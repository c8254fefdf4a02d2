// bench/gedcom_generator.cc
// Two phases. The first builds the family model in memory: people in identifier order, each
// processed once, in that order, so that parents always come before their children. A person
// who marries gets a new spouse (an in-law without known parents) and children, who are
// numbered right after, so a family's children hold consecutive identifiers. When everyone
// allocated has been processed, a founder is added. The model ends at the requested count;
// people still unprocessed then stay single.
//
// The second phase writes the records. What only one record shows (given names, day and month
// of dates, places, notes, citations) is drawn from a sequence seeded by that record's own
// number, so it does not depend on the order of writing or on the model's draws.
//
// Tuning: the proportions below give about 390 bytes of GEDCOM per individual (about 0.4
// families per individual, one source per 40 and one note record per 50 individuals).
#include "bench/gedcom_generator.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Both seeds are fixed, so running the same program again with the same count gives the same file.
// The model and the records draw from separate sequences.
constexpr uint64_t kModelSeed = 0x5EED0F6ED0C0FFEEull;
constexpr uint64_t kRecordSeed = 0x0DDBA11CAFEF00D5ull;
constexpr int kLastYear = 2023;  // nobody is born, marries or dies after it
// Also the length of Person::fams. process() checks it before each marriage, and marry() relies on
// that check.
constexpr int kMaxFams = 3;

// splitmix64: a full-period 64-bit sequence whose outputs pass as independent even for
// neighbouring seeds, which lets each record seed a sequence of its own from its number.
struct Rng {
  // The whole generator is this one word. Passing an Rng by value would repeat its draws, which is
  // why the functions below take it by reference.
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n-1, n below 2^32: the high 32 bits scaled, so no division and no library call.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  // One draw is used up whatever p is, so a rate of 0 is never true yet still moves the sequence
  // on. A rate of 1000 is true every time.
  bool perMille(uint32_t p) { return below(1000) < p; }
  template <size_t N>
  std::string_view pick(const std::string_view (&table)[N]) { return table[below(N)]; }
};

// The kind sits in the top byte and the number is spread by an odd multiplier, which maps
// different numbers to different products. Kinds 1 to 4 are individuals, families, sources and
// notes; kind 5 is the place of a family. The same pair gives the same sequence on every call, and
// family_place() depends on that. A new kind of record needs a kind of its own.
Rng record_rng(uint64_t kind, int64_t number) {
  return Rng(kRecordSeed ^ (kind << 56) ^ (static_cast<uint64_t>(number) * 0xD1B54A32D192ED03ull));
}

// Tables -------------------------------------------------------------------------------------

const std::string_view kMaleNames[] = {
    "John",    "William", "James",   "George",  "Charles", "Thomas",  "Henry",   "Joseph",
    "Robert",  "Edward",  "Samuel",  "David",   "Richard", "Frederick", "Albert", "Walter",
    "Arthur",  "Francis", "Peter",   "Daniel",  "Benjamin", "Isaac",  "Jacob",   "Abraham",
    "Johann",  "Friedrich", "Karl",  "Heinrich", "Wilhelm", "Hans",   "Jan",     "Piotr",
    "Stanislaw", "Josef", "Moshe",   "Chaim",   "Lars",    "Nils",    "Olaf",    "Pierre",
    "Jean",    "Louis",   "Giovanni", "Antonio", "Jose",   "Miguel",  "Patrick", "Michael",
    "Hugh",    "Owen",    "Evan",    "Rhys",    "Andrew",  "Alexander", "Matthias", "Jakob",
    "Tomasz",  "Ivan",    "Sergei",  "Dmitri"};

const std::string_view kFemaleNames[] = {
    "Mary",    "Elizabeth", "Sarah", "Margaret", "Ann",    "Jane",    "Catherine", "Martha",
    "Alice",   "Emma",    "Eleanor", "Hannah",  "Susan",   "Ellen",   "Rebecca", "Rachel",
    "Florence", "Edith",  "Louisa",  "Charlotte", "Harriet", "Agnes", "Clara",   "Rose",
    "Anna",    "Maria",   "Johanna", "Katharina", "Elisabeth", "Margarethe", "Sophie", "Greta",
    "Ingrid",  "Karin",   "Astrid",  "Marie",   "Jeanne",  "Louise",  "Giulia",  "Lucia",
    "Carmen",  "Isabel",  "Bridget", "Mairead", "Gwen",    "Bronwen", "Zofia",   "Jadwiga",
    "Halina",  "Olga",    "Tatiana", "Natalia", "Esther",  "Miriam",  "Leah",    "Ruth",
    "Dorothy", "Helen",   "Frances", "Grace"};

// Spellings that sound alike, letters the soundex codes in pairs (CH, SCH, SZ, TS), and a few
// UTF-8 names; input bytes above 0x7F pass the reader untested.
const std::string_view kSurnames[] = {
    "Smith",     "Smyth",      "Schmidt",    "Schmitt",   "Jones",      "Johnson",   "Jonson",
    "Williams",  "Brown",      "Braun",      "Taylor",    "Davies",     "Davis",     "Evans",
    "Wilson",    "Thomas",     "Roberts",    "Robertson", "Wright",     "Walker",    "White",
    "Green",     "Hall",       "Wood",       "Jackson",   "Clarke",     "Clark",     "Turner",
    "Hill",      "Moore",      "Cooper",     "Ward",      "Morris",     "King",      "Baker",
    "Harrison",  "Martin",     "Lee",        "Young",     "Allen",      "Mitchell",  "Campbell",
    "Stewart",   "Murray",     "MacDonald",  "McDonald",  "O'Brien",    "O'Neill",   "Murphy",
    "Kelly",     "Sullivan",   "Walsh",      "Byrne",     "Ryan",       "Fitzgerald", "Kennedy",
    "Hanover",   "Windsor",    "Tudor",      "Stuart",    "Plantagenet", "Bourbon",  "Habsburg",
    "Müller",    "Mueller",    "Miller",     "Schneider", "Fischer",    "Weber",     "Meyer",
    "Meier",     "Wagner",     "Becker",     "Schulz",    "Hoffmann",   "Schäfer",   "Koch",
    "Bauer",     "Richter",    "Klein",      "Wolf",      "Schröder",   "Neumann",   "Schwarz",
    "Zimmermann", "Schwarzenegger", "Krüger", "Hartmann", "Lange",      "Werner",    "Krause",
    "Kowalski",  "Nowak",      "Wiśniewski", "Wójcik",    "Kowalczyk",  "Kamiński",  "Lewandowski",
    "Zieliński", "Szymański",  "Woźniak",    "Dąbrowski", "Łukasiewicz", "Szczepański", "Chmielewski",
    "Rosenberg", "Rozenberg",  "Goldberg",   "Goldstein", "Moskowitz",  "Moskovitz", "Katz",
    "Cohen",     "Kohn",       "Levy",       "Levi",      "Auerbach",   "Horowitz",  "Rabinowitz",
    "Tsvetkov",  "Ivanov",     "Petrov",     "Smirnov",   "Popov",      "Kuznetsov", "Sokolov",
    "Andersson", "Johansson",  "Karlsson",   "Nilsson",   "Eriksson",   "Larsson",   "Olsen",
    "Hansen",    "Jensen",     "Nielsen",    "Søndergaard", "Pedersen", "Dubois",    "Durand",
    "Lefebvre",  "Moreau",     "Laurent",    "Rossi",     "Russo",      "Ferrari",   "Esposito",
    "Bianchi",   "Garcia",     "Fernandez",  "Lopez",     "Martinez",   "Gonzalez",  "Rodriguez",
    "van der Berg", "de Vries", "van Dijk",  "Bakker",    "Janssen",    "Visser",    "Peeters",
    "Yoder",     "Stoltzfus",  "Zook",       "Beiler",    "Hershberger", "Tchaikovsky", "Chekhov"};

const std::string_view kSuffixes[] = {"Jr.", "Sr.", "II", "III", "IV"};

// Town, county or district, region, country: the way most programs write PLAC.
const std::string_view kPlaces[] = {
    "Springfield, Hampden, Massachusetts, USA",
    "Boston, Suffolk, Massachusetts, USA",
    "Lancaster, Lancaster, Pennsylvania, USA",
    "Philadelphia, Philadelphia, Pennsylvania, USA",
    "Richmond, Henrico, Virginia, USA",
    "Columbus, Franklin, Ohio, USA",
    "Salt Lake City, Salt Lake, Utah, USA",
    "Brooklyn, Kings, New York, USA",
    "Toronto, York, Ontario, Canada",
    "Halifax, Halifax, Nova Scotia, Canada",
    "Kensington, London, England",
    "St Pancras, London, England",
    "Manchester, Lancashire, England",
    "Leeds, Yorkshire, England",
    "Bristol, Gloucestershire, England",
    "Norwich, Norfolk, England",
    "Cardiff, Glamorgan, Wales",
    "Swansea, Glamorgan, Wales",
    "Edinburgh, Midlothian, Scotland",
    "Glasgow, Lanarkshire, Scotland",
    "Cork, County Cork, Ireland",
    "Dublin, County Dublin, Ireland",
    "Galway, County Galway, Ireland",
    "Hamburg, Hamburg, Germany",
    "München, Bayern, Germany",
    "Köln, Nordrhein-Westfalen, Germany",
    "Leipzig, Sachsen, Germany",
    "Stuttgart, Württemberg, Germany",
    "Zürich, Zürich, Switzerland",
    "Wien, Niederösterreich, Austria",
    "Kraków, Małopolskie, Poland",
    "Warszawa, Mazowieckie, Poland",
    "Lwów, Galicia, Austria-Hungary",
    "Vilna, Vilna, Russian Empire",
    "Odessa, Kherson, Russian Empire",
    "Praha, Čechy, Bohemia",
    "Stockholm, Stockholm, Sweden",
    "Göteborg, Västra Götaland, Sweden",
    "København, Hovedstaden, Denmark",
    "Bergen, Hordaland, Norway",
    "Amsterdam, Noord-Holland, Netherlands",
    "Antwerpen, Antwerpen, Belgium",
    "Paris, Seine, France",
    "Lyon, Rhône, France",
    "Roma, Lazio, Italy",
    "Napoli, Campania, Italy",
    "Sevilla, Andalucía, Spain",
    "Madrid, Madrid, Spain",
    "Windsor Castle, Berkshire, England",
    "Schloss Rosenau, near Coburg, Germany"};

const std::string_view kOccupations[] = {
    "Farmer",      "Labourer",       "Agricultural labourer", "Blacksmith", "Carpenter",
    "Weaver",      "Tailor",         "Shoemaker",  "Miner",   "Coal miner",  "Merchant",
    "Clerk",       "Schoolteacher",  "Servant",    "Domestic servant", "Seamstress",
    "Baker",       "Butcher",        "Mariner",    "Fisherman", "Innkeeper", "Miller",
    "Clergyman",   "Physician",      "Railway porter", "Housewife", "Engineer"};

const std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Must keep the order of kMonths, since put_date() uses the same 0-based index for both.
const std::string_view kMixedMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const std::string_view kNoteLines[] = {
    "Information from the family Bible, now in the possession of a cousin.",
    "Baptised in the parish church; godparents are named in the register.",
    "Emigrated with two brothers; the passenger list gives the age as twenty-two.",
    "The census gives a different age; the birth year may be one year later.",
    "Buried in the churchyard beside the first wife.",
    "Served in the militia; a pension record survives.",
    "Named in the will of the father, proved at the county court.",
    "Spelling of the surname varies between records.",
    "Lived with a married daughter in the later census.",
    "The marriage took place by licence, both parties of this parish.",
    "Witness at the marriage of a sister.",
    "Occupation given as farmer in one record and as labourer in another.",
    "Family tradition says the family came from the north.",
    "Death certificate gives the cause of death as pneumonia.",
    "Obituary printed in the local newspaper the following week.",
    "Land purchase recorded in the deed books of the county."};

// Each entry ends in a blank because source() appends the town directly: "Census of 1851, " and
// "Boston" give "Census of 1851, Boston".
const std::string_view kSourceKinds[] = {"Parish register of ", "Census of 1851, ",
                                         "Census of 1881, ",    "Civil registration index, ",
                                         "Passenger lists, ",   "Cemetery inscriptions, ",
                                         "Probate records, ",   "Family Bible, "};
const std::string_view kAuthors[] = {"Church of England", "General Register Office",
                                     "County Record Office", "Genealogical Society",
                                     "National Archives", "Historical Society"};

// Writer ---------------------------------------------------------------------------------------

// Appends into a buffer that goes to the sink when a record starts beyond kFlushAt; every
// record is far smaller than the room kept above it.
class Writer {
 public:
  // The size is tested between records only. A record may begin at kFlushAt - 1 bytes, so it has
  // to fit in what remains above that, about kRoom.
  static constexpr size_t kFlushAt = size_t{1} << 20;
  static constexpr size_t kRoom = size_t{64} << 10;

  // The sink is kept by reference and must outlive the Writer. The buffer gets its full size here
  // and is not resized later.
  explicit Writer(const GedgenSink& sink) : sink_(sink), buffer_(kFlushAt + kRoom) {}

  // Has to be the first call of every record, as the put functions do not test for a full buffer.
  void startRecord() {
    if (used_ >= kFlushAt) flush();
  }
  void flush() {
    // After one refusal the sink is not called again. The buffer is still emptied below, so a
    // record under way can be finished without running out of room.
    if (used_ > 0 && !failed_ && !sink_(buffer_.data(), used_)) failed_ = true;
    // Counts refused bytes as well, so total() means bytes delivered only while failed() is false.
    total_ += static_cast<int64_t>(used_);
    used_ = 0;
  }
  bool failed() const { return failed_; }
  int64_t total() const { return total_; }

  Writer& put(std::string_view s) {
    // No bounds check: the room is guaranteed by startRecord() and by the size of a record.
    std::memcpy(buffer_.data() + used_, s.data(), s.size());
    used_ += s.size();
    return *this;
  }
  Writer& put(char c) {
    buffer_[used_++] = c;
    return *this;
  }
  Writer& num(int64_t v) {
    if (v < 0) {
      put('-');
      v = -v;
    }
    char digits[20];
    // Digits come out lowest first and are copied back in reverse: 1850 is collected as 0, 5, 8,
    // 1. The do loop runs at least once, so zero prints as "0".
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) buffer_[used_++] = digits[--n];
    return *this;
  }
  // " @I12@" and the like: a blank, then the pointer.
  Writer& ref(char kind, int64_t number) { return put(" @").put(kind).num(number).put('@'); }

 private:
  const GedgenSink& sink_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  int64_t total_ = 0;
  bool failed_ = false;
};

// Model ----------------------------------------------------------------------------------------

struct Person {
  int32_t famc;            // 0: no known parents
  int32_t fams[kMaxFams];  // in marriage order
  int16_t birthYear;
  int16_t deathYear;  // 0: living
  uint16_t surname;
  char sex;  // 'M' or 'F'
  // Number of entries used in fams, at most kMaxFams. A person who has some before being processed
  // got them as somebody's spouse.
  uint8_t famsCount;
};

// A couple, or one known parent, with its children. The children need no list because marry()
// creates them in an unbroken run of identifiers.
struct Family {
  int32_t husband;  // 0: not known
  int32_t wife;
  // Stays 0 for a family without children.
  int32_t firstChild;  // children are firstChild .. firstChild + childCount - 1
  int16_t childCount;
  int16_t year;
};

// People and families refer to each other by number, with 0 meaning none, so entry 0 of both
// vectors is a placeholder. build() must run before the vectors are read. people_ doubles as the
// work queue: addPerson() appends at count_ while build() walks behind it.
class Model {
 public:
  explicit Model(int64_t wanted) : wanted_(wanted), rng_(kModelSeed) {
    // Sized for everyone at once, so references to a Person stay valid while addPerson() adds
    // others. process() and marry() hold such references across those calls.
    people_.resize(static_cast<size_t>(wanted) + 1);
    families_.reserve(static_cast<size_t>(wanted / 2) + 2);
    families_.push_back(Family{});  // families are numbered from 1
  }

  void build() {
    for (int64_t next = 1; next <= wanted_; ++next) {
      // Everyone allocated so far has been processed, so the next identifier goes to a founder. If
      // founder 1 marries, the spouse becomes 2 and three children 3 to 5; persons 2 to 5 are then
      // processed in turn, and a second founder is added only when the queue runs dry.
      if (next > count_) {
        addPerson(rng_.perMille(500) ? 'M' : 'F', randomSurname(),
                  static_cast<int>(1500 + rng_.below(450)), 0, 0);
      }
      process(static_cast<int32_t>(next));
    }
  }

  const std::vector<Person>& people() const { return people_; }
  const std::vector<Family>& families() const { return families_; }

 private:
  uint16_t randomSurname() { return static_cast<uint16_t>(rng_.below(std::size(kSurnames))); }

  // A new person, or 0 when the count is reached. A spouse passes the year of the marriage,
  // which the spouse lives to see.
  int32_t addPerson(char sex, uint16_t surname, int birthYear, int32_t famc, int marriedIn) {
    // Keeps count_ from passing wanted_, the last valid index of people_. Callers must test for 0
    // before linking the person to a family.
    if (count_ == wanted_) return 0;
    const auto id = static_cast<int32_t>(++count_);
    Person& p = people_[static_cast<size_t>(id)];
    p = Person{};
    p.famc = famc;
    p.birthYear = static_cast<int16_t>(birthYear);
    p.surname = surname;
    p.sex = sex;
    const uint32_t r = rng_.below(1000);
    // Seven per cent die aged 0 to 4, eight per cent aged 5 to 39, and the rest aged 40 to 99.
    int death = r < 70    ? birthYear + static_cast<int>(rng_.below(5))
                : r < 150 ? birthYear + 5 + static_cast<int>(rng_.below(35))
                          : birthYear + 40 + static_cast<int>(rng_.below(60));
    // A spouse whose drawn death falls before the wedding gets a new one, 1 to 40 years after it.
    // For a marriage in 1880, a death drawn as 1875 becomes one from 1881 to 1920.
    if (marriedIn != 0 && death < marriedIn) death = marriedIn + 1 + static_cast<int>(rng_.below(40));
    // A death beyond kLastYear has not happened yet and is stored as 0: born in 1980 with a life
    // of 85 years gives 2065, so the person is living.
    p.deathYear = static_cast<int16_t>(death > kLastYear ? 0 : death);
    return id;
  }

  void process(int32_t id) {
    const Person& p = people_[static_cast<size_t>(id)];
    // Whoever died before the age of 16 gets no marriage. An in-law cannot be stopped here, being
    // at least 18 at a wedding that addPerson() made them live to see.
    if (p.deathYear != 0 && p.deathYear - p.birthYear < 16) return;
    int marriages;
    int year;
    if (p.famsCount > 0) {  // an in-law, married already: sometimes once more, later
      marriages = rng_.perMille(70) ? 1 : 0;
      // Counted from the marriage that brought the in-law into the model, 4 to 18 years after it.
      year = families_[static_cast<size_t>(p.fams[0])].year + 4 + static_cast<int>(rng_.below(15));
    } else {
      const uint32_t r = rng_.below(1000);
      // A quarter stay single, 60 per cent marry once, 12 per cent twice and 3 per cent three
      // times, as far as the checks in the loop allow.
      marriages = r < 250 ? 0 : r < 850 ? 1 : r < 970 ? 2 : 3;
      year = p.birthYear + 18 + static_cast<int>(rng_.below(15));
    }
    for (int k = 0; k < marriages; ++k) {
      const Person& now = people_[static_cast<size_t>(id)];
      // A wedding may fall in the year of death but not after it, and no later than kLastYear - 1,
      // which leaves a year for a first child. The last test protects fams from being written past
      // its end.
      if (year > kLastYear - 1 || (now.deathYear != 0 && year > now.deathYear) ||
          now.famsCount == kMaxFams) {
        break;
      }
      marry(id, year);
      // Moves on from the wedding just tried, so the entries in fams come out in ascending years.
      year += 4 + static_cast<int>(rng_.below(15));
    }
  }

  // Children recorded for a family: fewer than were born, as in most trees, about 1.4.
  int childCount() {
    // The bounds are cumulative and the first one above r decides. With r = 70, the bounds 35 and
    // 62 are passed and 80 is not, so the family gets two children.
    static const uint8_t kUpTo[] = {35, 62, 80, 90, 95, 98};  // per cent with 0, 1, ... 5
    const uint32_t r = rng_.below(100);
    for (int n = 0; n < 6; ++n) {
      if (r < kUpTo[n]) return n;
    }
    // Reached by the remaining two draws in a hundred, giving 6 to 9 children.
    return 6 + static_cast<int>(rng_.below(4));
  }

  // Adds the spouse, links both partners to the new family number, adds the children and stores
  // the family last. The caller must have made sure that person `id` has a free entry in fams.
  void marry(int32_t id, int year) {
    const char sex = people_[static_cast<size_t>(id)].sex;
    int32_t spouse = 0;
    if (!rng_.perMille(30)) {  // otherwise the other parent is not known
      // The spouse is 18 to 32 years old at the wedding, the same range as for a first marriage in
      // process().
      const int born = year - 18 - static_cast<int>(rng_.below(15));
      spouse = addPerson(sex == 'M' ? 'F' : 'M', randomSurname(), born, 0, year);
      // The count is used up. Nothing has been linked yet, so leaving here puts no half-made
      // family into the model.
      if (spouse == 0) return;
    } else if (count_ == wanted_) {
      return;  // a family with one parent and no children says nothing
    }
    // The index that the push_back at the end will give the family. Nothing between here and there
    // may add another family, or the numbers already stored in the people would point to the wrong
    // one.
    const auto number = static_cast<int32_t>(families_.size());
    Family f{};
    f.husband = sex == 'M' ? id : spouse;
    f.wife = sex == 'M' ? spouse : id;
    f.year = static_cast<int16_t>(year);
    Person& p = people_[static_cast<size_t>(id)];
    p.fams[p.famsCount++] = number;
    if (spouse != 0) {
      Person& s = people_[static_cast<size_t>(spouse)];
      // A spouse is always a newly created person, so this fills their first entry.
      s.fams[s.famsCount++] = number;
    }
    // Children carry the father's surname and are born while both parents live.
    const Person& namer = people_[static_cast<size_t>(f.husband != 0 ? f.husband : f.wife)];
    // With an unknown father the children get the mother's surname.
    const uint16_t surname = namer.surname;
    int until = kLastYear;
    for (int32_t parent : {f.husband, f.wife}) {
      // Zero stands for both an unknown parent and a living one; neither limits the births.
      const int death = parent != 0 ? people_[static_cast<size_t>(parent)].deathYear : 0;
      if (death != 0) until = std::min(until, death + 1);
    }
    // An upper limit only: the loop ends early when the next birth would fall after `until` or the
    // count of people is reached.
    const int wantedChildren = childCount();
    int born = year + 1 + static_cast<int>(rng_.below(2));
    for (int c = 0; c < wantedChildren && born <= until; ++c) {
      const int32_t child = addPerson(rng_.perMille(510) ? 'M' : 'F', surname, born, number, 0);
      if (child == 0) break;
      // No one else is added during this loop, so the first identifier and the count describe all
      // the children.
      if (f.childCount == 0) f.firstChild = child;
      ++f.childCount;
      // Births are one to three years apart, so there are no twins.
      born += 1 + static_cast<int>(rng_.below(3));
    }
    families_.push_back(f);
  }

  int64_t wanted_;
  int64_t count_ = 0;
  Rng rng_;
  std::vector<Person> people_;
  std::vector<Family> families_;
};

// Records --------------------------------------------------------------------------------------

int days_in(int month, int year) {
  // Indexed from 0, like the month tables: January is 0 and February 1. The leap rule gives
  // February 29 days in 2000, which 400 divides, but 28 in 1900.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 1 && leap ? 29 : kDays[month];
}

// A DATE value for an event of `year`, in the forms real files mix: mostly exact dates, then
// month and year, bare years, qualified years and ranges.
void put_date(Writer& w, Rng& r, int year) {
  // Form, month and day are drawn before the choice, even for forms that show only the year. The
  // shares are 55 per cent full dates, 10 month and year, 8 bare years, 10 ABT with a year, 4 BEF,
  // 4 AFT, 5 BET, 2 EST and 2 ABT with a full date.
  const uint32_t form = r.below(100);
  const int month = static_cast<int>(r.below(12));
  const int day = 1 + static_cast<int>(r.below(static_cast<uint32_t>(days_in(month, year))));
  if (form < 52) {
    w.num(day).put(' ').put(kMonths[month]).put(' ').num(year);
  } else if (form < 55) {
    w.num(day).put(' ').put(kMixedMonths[month]).put(' ').num(year);
  } else if (form < 65) {
    w.put(kMonths[month]).put(' ').num(year);
  } else if (form < 73) {
    w.num(year);
  } else if (form < 83) {
    w.put("ABT ").num(year);
  } else if (form < 87) {
    w.put("BEF ").num(year);
  } else if (form < 91) {
    w.put("AFT ").num(year);
  } else if (form < 96) {
    // Each bound lies one to three years away, so the event's year is strictly inside the range:
    // 1850 with draws 0 and 2 gives "BET 1849 AND 1853".
    w.put("BET ").num(year - 1 - static_cast<int>(r.below(3))).put(" AND ").num(year + 1 + static_cast<int>(r.below(3)));
  } else if (form < 98) {
    w.put("EST ").num(year);
  } else {
    w.put("ABT ").num(day).put(' ').put(kMonths[month]).put(' ').num(year);
  }
}

void put_change(Writer& w, Rng& r) {
  // The change date lies from 2000 to 2023 and has nothing to do with the dates in the record.
  const int year = 2000 + static_cast<int>(r.below(24));
  const int month = static_cast<int>(r.below(12));
  w.put("1 CHAN\n2 DATE ").num(1 + r.below(static_cast<uint32_t>(days_in(month, year))));
  w.put(' ').put(kMonths[month]).put(' ').num(year).put("\n3 TIME ");
  const uint32_t seconds = r.below(86400);
  // Splits a second of the day into hours, minutes and seconds: 3661 gives 1, 1, 1, written with
  // leading zeros as 01:01:01.
  const uint32_t parts[] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) w.put(':');
    if (parts[i] < 10) w.put('0');
    w.num(parts[i]);
  }
  w.put('\n');
}

// Turns the finished model into text, one record per call. Each record draws from its own Rng, so
// an extra draw in one method shifts the rest of that record and leaves the other records alone.
// Pointers between people and families come from the model and therefore agree in both directions.
class RecordWriter {
 public:
  // Keeps references to the writer and to the model's vectors, so both must outlive this object.
  // The two counts bound the numbers that citations and note pointers may use.
  RecordWriter(Writer& w, const Model& model, int64_t sources, int64_t notes)
      : w_(w), people_(model.people()), families_(model.families()), sources_(sources), notes_(notes) {}

  void head() {
    // The header and the submitter record it points to go out together as one block.
    w_.startRecord();
    w_.put(
        "0 HEAD\n1 SOUR GEN_GEDCOM\n2 NAME Benchmark file generator\n2 VERS 1.0\n"
        "1 DEST ANY\n1 DATE 1 JAN 2024\n1 SUBM @U1@\n1 FILE generated.ged\n"
        "1 GEDC\n2 VERS 5.5\n2 FORM LINEAGE-LINKED\n1 CHAR UTF-8\n"
        "0 @U1@ SUBM\n1 NAME Benchmark Generator\n1 ADDR 1 Archive Lane\n2 CONT Springfield\n");
  }

  void individual(int32_t id) {
    const Person& p = people_[static_cast<size_t>(id)];
    Rng r = record_rng(1, id);
    w_.startRecord();
    w_.put('0').ref('I', id).put(" INDI\n");
    name(r, p);
    w_.put("1 SEX ").put(p.sex).put('\n');
    // Founders and in-laws have no parents' family, so this is -1 for them and event() picks any
    // place.
    const int place = family_place(p.famc);
    // Of the births written, 60 per cent are offered the family's place; the others are drawn from
    // the whole table.
    if (r.perMille(960)) event(r, "BIRT", p.birthYear, r.perMille(600) ? place : -1, 0, 350);
    if (r.perMille(120)) event(r, "CHR", p.birthYear, place, 0, 100);
    const int lastYear = p.deathYear != 0 ? p.deathYear : kLastYear;
    // Besides leaving out children, this keeps the range passed to below() for the residence year
    // at 1 or more.
    if (lastYear - p.birthYear >= 16) {
      // Census and directory entries: a year and a place, where the person lived then.
      const uint32_t draw = r.below(100);
      const int residences = draw < 55 ? 0 : draw < 85 ? 1 : 2;
      for (int k = 0; k < residences; ++k) {
        // Any year from the sixteenth after birth to the last one, both included. For a life from
        // 1850 to 1900 the range is 35 values, so the year runs from 1866 to 1900.
        const int year = p.birthYear + 16 + static_cast<int>(r.below(static_cast<uint32_t>(lastYear - p.birthYear - 15)));
        event(r, "RESI", year, -1, 800, 300);
      }
      if (r.perMille(350)) w_.put("1 OCCU ").put(r.pick(kOccupations)).put('\n');
    }
    // One known death in ten gets no DEAT, and then no burial either.
    if (p.deathYear != 0 && r.perMille(900)) {
      event(r, "DEAT", p.deathYear, -1, 0, 250);
      if (r.perMille(300)) w_.put("1 BURI\n2 PLAC ").put(r.pick(kPlaces)).put('\n');
    }
    const uint32_t note = r.below(1000);
    // Eight per cent point to a shared note record and twelve per cent carry the text inline; four
    // in ten of the inline notes go on for a second line.
    if (note < 80) {
      // Note numbers start at 1 and notes_ is at least 1, so the pointer always names a record
      // that is written later.
      w_.put("1 NOTE").ref('N', 1 + r.below(static_cast<uint32_t>(notes_))).put('\n');
    } else if (note < 200) {
      w_.put("1 NOTE ").put(r.pick(kNoteLines)).put('\n');
      if (r.perMille(400)) w_.put("2 CONT ").put(r.pick(kNoteLines)).put('\n');
    }
    const uint32_t cited = r.below(100);
    // None for 40 per cent, one for 40 and two for 20, an average of 0.8 citations directly under
    // the person.
    const uint32_t citations = cited < 40 ? 0 : cited < 80 ? 1 : 2;
    for (uint32_t k = 0; k < citations; ++k) cite(r, 1);
    if (p.famc != 0) w_.put("1 FAMC").ref('F', p.famc).put('\n');
    for (int k = 0; k < p.famsCount; ++k) w_.put("1 FAMS").ref('F', p.fams[k]).put('\n');
    if (r.perMille(700)) put_change(w_, r);
  }

  void family(int32_t number) {
    const Family& f = families_[static_cast<size_t>(number)];
    Rng r = record_rng(2, number);
    w_.startRecord();
    w_.put('0').ref('F', number).put(" FAM\n");
    if (f.husband != 0) w_.put("1 HUSB").ref('I', f.husband).put('\n');
    if (f.wife != 0) w_.put("1 WIFE").ref('I', f.wife).put('\n');
    // A family with only one known parent never gets a marriage event.
    if (f.husband != 0 && f.wife != 0 && r.perMille(850)) {
      w_.put("1 MARR\n2 DATE ");
      put_date(w_, r, f.year);
      // Safe as an index because family numbers start at 1, and family_place() returns -1 for 0
      // only.
      w_.put("\n2 PLAC ").put(kPlaces[static_cast<size_t>(family_place(number))]).put('\n');
      if (r.perMille(300)) cite(r, 2);
    }
    for (int c = 0; c < f.childCount; ++c) w_.put("1 CHIL").ref('I', f.firstChild + c).put('\n');
    if (r.perMille(150)) cite(r, 1);
    if (r.perMille(600)) put_change(w_, r);
  }

  void source(int64_t number) {
    Rng r = record_rng(3, number);
    w_.startRecord();
    std::string_view place = r.pick(kPlaces);
    // Keeps the town alone: "Salt Lake City, Salt Lake, Utah, USA" becomes "Salt Lake City". The
    // view still points into the table, so nothing is copied.
    place = place.substr(0, place.find(','));
    w_.put('0').ref('S', number).put(" SOUR\n1 TITL ").put(r.pick(kSourceKinds)).put(place);
    w_.put("\n1 AUTH ").put(r.pick(kAuthors));
    w_.put("\n1 PUBL Transcribed ").num(1950 + r.below(70)).put(", volume ").num(1 + r.below(30)).put('\n');
    if (r.perMille(300)) w_.put("1 NOTE ").put(r.pick(kNoteLines)).put('\n');
  }

  void note(int64_t number) {
    Rng r = record_rng(4, number);
    w_.startRecord();
    w_.put('0').ref('N', number).put(" NOTE ").put(r.pick(kNoteLines)).put('\n');
    // Up to two further lines follow the text that stands on the level 0 line itself.
    const uint32_t more = r.below(3);
    for (uint32_t k = 0; k < more; ++k) w_.put("1 CONT ").put(r.pick(kNoteLines)).put('\n');
    // CONC joins its value without adding a blank, so the second blank here belongs to the value
    // and separates the sentences.
    if (r.perMille(300)) w_.put("1 CONC  See also the register transcript.\n");
  }

  void trailer() {
    w_.startRecord();
    w_.put("0 TRLR\n");
    // Sends what has gathered since the last full buffer. Without it the end of the file, or all
    // of a small one, would never reach the sink.
    w_.flush();
  }

 private:
  // Where a family lives: its marriage place and the usual birth place of its children.
  int family_place(int32_t number) const {
    if (number == 0) return -1;
    // Starts the same sequence afresh on each call, so the family record and the records of all
    // its children get the same place without the model storing it.
    Rng r = record_rng(5, number);
    return static_cast<int>(r.below(std::size(kPlaces)));
  }

  void name(Rng& r, const Person& p) {
    const uint32_t draw = r.below(100);
    // One given name for 45 per cent, two for 45 and three for 10.
    const uint32_t count = draw < 45 ? 1 : draw < 90 ? 2 : 3;
    // Kept so that the GIVN line can repeat the names of the NAME line instead of drawing new
    // ones.
    std::string_view given[3];
    w_.put("1 NAME ");
    for (uint32_t k = 0; k < count; ++k) {
      given[k] = p.sex == 'M' ? r.pick(kMaleNames) : r.pick(kFemaleNames);
      if (k > 0) w_.put(' ');
      w_.put(given[k]);
    }
    const std::string_view surname = kSurnames[p.surname];
    w_.put(" /").put(surname).put('/');
    // The test of the sex comes first, so a woman's record uses no draw here.
    const bool suffix = p.sex == 'M' && r.perMille(30);
    if (suffix) w_.put(' ').put(r.pick(kSuffixes));
    w_.put('\n');
    if (r.perMille(400)) {
      w_.put("2 GIVN ");
      for (uint32_t k = 0; k < count; ++k) {
        if (k > 0) w_.put(' ');
        w_.put(given[k]);
      }
      w_.put("\n2 SURN ").put(surname).put('\n');
    }
  }

  // "1 SOUR @S12@" at `level` and, mostly, the page or entry it cites.
  void cite(Rng& r, int level) {
    // Source numbers run from 1 to sources_, the range that gedgen_generate() writes.
    w_.num(level).put(" SOUR").ref('S', 1 + r.below(static_cast<uint32_t>(sources_))).put('\n');
    // PAGE belongs to the citation and so stands one level below it: 2 under a person's or
    // family's own citation, 3 under that of an event.
    if (r.perMille(800)) w_.num(level + 1).put(" PAGE p. ").num(1 + r.below(400)).put(", entry ").num(1 + r.below(60)).put('\n');
  }

  // An event with a date (a bare year `bareYearPerMille` times in 1000, otherwise any form), a
  // place (the family's `place`, or any when it is -1) and, `citePerMille` times, a citation.
  void event(Rng& r, std::string_view tag, int year, int place, uint32_t bareYearPerMille,
             uint32_t citePerMille) {
    w_.put("1 ").put(tag).put('\n');
    // Date, place and citation are decided independently, so an event may lack any or all of them
    // and be a bare tag line.
    if (r.perMille(940)) {
      w_.put("2 DATE ");
      // With a rate of 0 every date takes one of the forms of put_date(), which include a bare
      // year too. Residences pass 800 and so mostly show just the year.
      if (r.perMille(bareYearPerMille)) {
        w_.num(year);
      } else {
        put_date(w_, r, year);
      }
      w_.put('\n');
    }
    if (r.perMille(850)) {
      w_.put("2 PLAC ").put(place >= 0 ? kPlaces[static_cast<size_t>(place)] : r.pick(kPlaces)).put('\n');
    }
    if (r.perMille(citePerMille)) cite(r, 2);
  }

  Writer& w_;
  const std::vector<Person>& people_;
  const std::vector<Family>& families_;
  int64_t sources_;
  int64_t notes_;
};

}  // namespace

GedgenCounts gedgen_generate(int64_t individuals, const GedgenSink& sink) {
  GedgenCounts counts;
  // Nothing is sent to the sink in this case, and the caller gets the counts as GedgenCounts
  // initialises them.
  if (individuals < 1 || individuals > kGedgenMaxIndividuals) return counts;
  Model model(individuals);
  model.build();
  counts.individuals = individuals;
  // Leaves out the placeholder at index 0.
  counts.families = static_cast<int64_t>(model.families().size()) - 1;
  // At least one source and one note, so that citations and note pointers have a target even in a
  // tiny file: 10 / 40 is 0 and becomes 1.
  counts.sources = std::max<int64_t>(1, individuals / 40);
  counts.notes = std::max<int64_t>(1, individuals / 50);

  Writer w(sink);
  RecordWriter records(w, model, counts.sources, counts.notes);
  records.head();
  // Failure is noticed when a buffer is flushed, so some records may still be composed after the
  // point the sink refused. The later loops then end at once.
  for (int64_t id = 1; id <= individuals && !w.failed(); ++id) records.individual(static_cast<int32_t>(id));
  for (int64_t f = 1; f <= counts.families && !w.failed(); ++f) records.family(static_cast<int32_t>(f));
  for (int64_t s = 1; s <= counts.sources && !w.failed(); ++s) records.source(s);
  for (int64_t n = 1; n <= counts.notes && !w.failed(); ++n) records.note(n);
  // Called after a failure too, where its flush does not reach the sink again.
  records.trailer();
  // Must come after the trailer, whose flush adds the last bytes to the total and may itself fail.
  counts.bytes = w.failed() ? -1 : w.total();
  return counts;
}

std::string gedgen_text(int64_t individuals, GedgenCounts* counts) {
  std::string text;
  // The sink collects everything in memory and never refuses, so bytes equals the length of the
  // text for a count within range. A count out of range gives an empty string.
  const GedgenCounts made = gedgen_generate(individuals, [&](const char* bytes, size_t length) {
    text.append(bytes, length);
    return true;
  });
  if (counts != nullptr) *counts = made;
  return text;
}
