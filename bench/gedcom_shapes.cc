/*
 * Writes GEDCOM files that are each extreme in one way, chosen by name from a fixed table.
 * gedshape_generate checks the name against the table, then generate writes the records through an
 * Out, which gathers the text and passes it to the sink piece by piece. A refusal is remembered in
 * the Out and comes back from the last flush. The same constants set the table's counts and the
 * loops, so the two agree.
 */
#include "bench/gedcom_shapes.h"

#include <cstring>
#include <string>

namespace {

constexpr int64_t kPeople = 100000;
constexpr int64_t kRunLength = 200000;
constexpr int64_t kMissing = 100000;
constexpr int64_t kWives = 65536;
constexpr int64_t kLongLine = 100000000;
constexpr int64_t kHuge = 1000000;

// A new shape needs an entry here and a branch in generate; with the entry alone its file would
// hold just the header and trailer. The last numbers include one header line: spouses expects
// 65,536 + 65,536 + 1 = 131,073, children the header alone.
const GedshapeInfo kShapes[] = {
    {"wrong-links", "100,000 individuals: FAMC names an individual, the FAMS family's HUSB itself",
     kPeople, kPeople + 1},
    {"one-tag-run", "one individual with 200,000 NAME lines", 1, 2},
    {"missing-families", "one individual with 100,000 FAMS naming missing families", 1, 2},
    {"spouses", "a man with 65,536 wives", kWives + 1, 2 * kWives + 1},
    {"long-line", "one individual whose NAME is 100 MB long", 1, 2},
    {"deep", "one individual with 1,000,000 nesting levels below it", 1, 2},
    {"children", "one family with 1,000,000 CHIL lines", 0, 1},
};

// Collects the text and hands it on in pieces of about 1 MiB.
class Out {
 public:
  // The extra 4096 bytes take the short string that carries the text past the mark, without
  // growing the buffer.
  explicit Out(const GedgenSink& sink) : sink_(sink) { text_.reserve(kPiece + 4096); }
  Out& put(const std::string& s) {
    text_ += s;
    if (text_.size() >= kPiece) flush();
    return *this;
  }
  Out& put(int64_t n) { return put(std::to_string(n)); }
  // `count` bytes of `c`, in pieces.
  Out& fill(char c, int64_t count) {
    // Keeps the 100 MB line out of memory: 95 full pieces of 1,048,576 bytes, then the last
    // 385,280. A count of zero or less adds nothing.
    for (; count > 0; count -= kPiece) put(std::string(count < kPiece ? count : kPiece, c));
    return *this;
  }
  bool flush() {
    // Once the sink has refused, it is not called again; later text is dropped while the loops run
    // to their end.
    if (ok_ && !text_.empty()) ok_ = sink_(text_.data(), text_.size());
    text_.clear();
    return ok_;
  }

 private:
  static constexpr int64_t kPiece = 1 << 20;
  // A reference, so the sink must live as long as this object.
  const GedgenSink& sink_;
  std::string text_;
  bool ok_ = true;
};

void generate(const std::string& name, Out& o) {
  o.put("0 HEAD\n1 SOUR GEN_GEDCOM\n1 GEDC\n2 VERS 5.5\n1 CHAR UTF-8\n");
  if (name == "wrong-links") {
    for (int64_t i = 1; i <= kPeople; ++i) {
      o.put("0 @I").put(i).put("@ INDI\n1 NAME Given").put(i).put(" /Surname/\n1 FAMC @I");
      // Points to the next individual and wraps at the end: I1 names I2, and I100000 names I1.
      o.put(i % kPeople + 1).put("@\n1 FAMS @F").put(i).put("@\n");
    }
    for (int64_t i = 1; i <= kPeople; ++i) {
      // HUSB holds the family's own identifier, a record of the wrong type, while WIFE names a
      // real individual.
      o.put("0 @F").put(i).put("@ FAM\n1 HUSB @F").put(i).put("@\n1 WIFE @I").put(i).put("@\n");
    }
  } else if (name == "one-tag-run") {
    o.put("0 @I1@ INDI\n");
    for (int64_t i = 0; i < kRunLength; ++i) o.put("1 NAME John /Smith/\n");
  } else if (name == "missing-families") {
    o.put("0 @I1@ INDI\n1 NAME John /Smith/\n");
    // No record with an X identifier is written, so none of these links can be resolved.
    for (int64_t i = 1; i <= kMissing; ++i) o.put("1 FAMS @X").put(i).put("@\n");
  } else if (name == "spouses") {
    o.put("0 @I1@ INDI\n1 NAME John /Smith/\n1 SEX M\n");
    for (int64_t i = 1; i <= kWives; ++i) o.put("1 FAMS @F").put(i).put("@\n");
    for (int64_t i = 1; i <= kWives; ++i) {
      // The wives have no FAMS line; only the family records tie them to the man.
      o.put("0 @W").put(i).put("@ INDI\n1 NAME Wife").put(i).put(" /Jones/\n1 SEX F\n");
    }
    for (int64_t i = 1; i <= kWives; ++i) {
      o.put("0 @F").put(i).put("@ FAM\n1 HUSB @I1@\n1 WIFE @W").put(i).put("@\n");
    }
  } else if (name == "long-line") {
    o.put("0 @I1@ INDI\n1 NAME ").fill('x', kLongLine).put(" /Long/\n");
  } else if (name == "deep") {
    o.put("0 @I1@ INDI\n");
    // Each line is one level below the line before it, so the nesting never closes until the
    // trailer.
    for (int64_t level = 1; level <= kHuge; ++level) o.put(level).put(" NOTE\n");
  } else if (name == "children") {
    o.put("0 @F1@ FAM\n");
    // The file has no individuals at all, so these links have no target.
    for (int64_t i = 1; i <= kHuge; ++i) o.put("1 CHIL @I").put(i).put("@\n");
  }
  o.put("0 TRLR\n");
}

}  // namespace

// The count is written without a null check. The table is static, so the caller must not free it.
const GedshapeInfo* gedshape_list(int* count) {
  *count = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);
  return kShapes;
}

bool gedshape_generate(const std::string& name, const GedgenSink& sink) {
  bool known = false;
  for (const GedshapeInfo& s : kShapes) known = known || name == s.name;
  // Leaves before anything is written, so an unknown name never reaches the sink.
  if (!known) return false;
  Out out(sink);
  generate(name, out);
  // Hands on the remainder below 1 MiB, and returns false also when an earlier piece was refused.
  return out.flush();
}
