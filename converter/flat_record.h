// converter/flat_record.h
// The output line under construction: the 14 column values that the field actions store while
// the grammar walks one individual, and the spouse names gathered for it. `writeRecord` writes
// one 256-byte line per spouse (or one without a spouse) to "flat.out" and empties the record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gedcom/gednode.h"
#include "platform/byte_stream.h"

// The columns, in the order of the line. Each is written left-aligned in exactly its width and
// followed by one blank; with CR LF every line is 256 bytes.
enum Column : int {
  kControl = 0, kRin, kName, kSex, kBirthDate, kBirthPlace, kDeathDate, kDeathPlace,
  kFather, kMother, kSpouse, kSurname, kFirstName, kSoundex, kColumnCount
};

struct ColumnSpec {
  const char* header;
  int width;
};
extern const ColumnSpec kColumns[kColumnCount];

inline constexpr int kLineLength = 256;
inline constexpr int kMaxColumnWidth = 30;
inline constexpr int kSpouseBuckets = 29;

class FlatRecord {
 public:
  // Stores `text` cut or padded to `width` ("%-*.*s"), replacing the column's earlier value.
  void setColumn(int column, const char* text, int width);
  // Adds a copy of `text` to the spouse set.
  void addSpouse(const char* text);
  // Writes one line per stored spouse, in the set's order (or one line with a blank Spouse
  // column when there is none), then empties the record.
  void writeLines(ByteStream* out);

  // The bucket of a spouse text: a 16-bit XOR-and-rotate hash of its bytes and the terminating
  // zero, bytes taken as signed, modulo 29.
  static int spouseBucket(const char* text);

  int16_t spouseCount() const { return spouseCount_; }

 private:
  void formatLine(char* line, const char* spouse) const;
  void clear();

  char values_[kColumnCount][kMaxColumnWidth];
  bool present_[kColumnCount] = {};
  // Each bucket lists its texts oldest first; the set is visited newest first.
  std::vector<std::string> spouses_[kSpouseBuckets];
  int16_t spouseCount_ = 0;
  bool anySpouse_ = false;  // a spouse was stored since the last clear, whatever the count says
};

// The one record of the program and the stream it is written to.
FlatRecord& flat_record();
void flat_record_set_output(ByteStream* out);

// The action registered as "writeRecord": writes the record to "flat.out"; 99.
int16_t writeRecord(GedNode* node, char* argument);
