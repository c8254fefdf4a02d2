// Following a cross reference: the identifier's position from the index, the index's own input
// switched to its volume and set there, and the record read again into the fetch pool.

#include <cstring>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "xrefindex/gedhash.h"
#include "xrefindex/position_table.h"

namespace {

constexpr uint16_t kFetchPoolSize = 20000;
constexpr int32_t kFetchBuffer = 20000;

// Made on the first fetch and kept to the end of the process; every fetch empties it.
MemPool* g_fetchPool = nullptr;

// Whether the line at `position` of the input is "<digit> @KEY@", the key whole: a line the
// scan indexes under that key and no other (design note 10 of gedhash_file.cc). A read that
// fails says no and leaves no error behind.
bool line_names(ByteStream* in, int64_t position, const char* key, size_t length) {
  if (stream_seek(in, position) != 0) {
    stream_clear_error(in);
    return false;
  }
  const int level = stream_getc(in);
  bool same = level >= '0' && level <= '9' && stream_getc(in) == ' ' && stream_getc(in) == '@';
  for (size_t i = 0; same && i < length; ++i) {
    same = stream_getc(in) == static_cast<unsigned char>(key[i]);
  }
  same = same && stream_getc(in) == '@';
  if (stream_error(in)) {
    stream_clear_error(in);
    return false;
  }
  return same;
}

// The key's position from the index's table of positions, checked against the input; -1 when
// the table has none that the input confirms (the file is asked then).
int64_t kept_position(XrefIndex* index, const char* key, size_t length) {
  ByteStream* in = index->input;
  // Longer identifiers are indexed by their first kXrefKept characters, which are not the key.
  if (index->positions == nullptr || length > kXrefKept || in == nullptr || stream_error(in) ||
      !gedhash_spread_hashed(key, static_cast<uint32_t>(length))) {
    return -1;
  }
  return index->positions->find(key, static_cast<uint16_t>(length), [&](int64_t position) {
    return line_names(in, position, key, length);
  });
}

}  // namespace

int64_t gedhash_locate(XrefIndex* index, const char* xref, bool toRead) {
  if (index == nullptr || xref == nullptr) return -1;
  const char* key = xref[0] == '@' ? xref + 1 : xref;
  const char* end = std::strchr(key, '@');
  size_t length = end != nullptr ? static_cast<size_t>(end - key) : std::strlen(key);
  // A length of 0 would ask for the text with its NUL: an empty identifier names nothing.
  if (length == 0 || length > UINT16_MAX) return -1;
  if (toRead) {
    const int64_t kept = kept_position(index, key, length);
    if (kept >= 0) return gedhash_input_position(index, -1, kept);
  }
  char value[8];
  uint16_t valueLength = 0;
  int16_t status = 0;
  gedhash_lookup(index, key, static_cast<int32_t>(length), value, sizeof value, &valueLength,
                 &status);
  int64_t position = 0;
  int16_t volume = 0;
  if (status != 1 ||
      !gedhash_value_position(reinterpret_cast<const unsigned char*>(value), valueLength,
                              &position, &volume)) {
    return -1;
  }
  return gedhash_input_position(index, volume, position);
}

GedNode* gedhash_fetch(XrefIndex* index, const char* xref) {
  if (index == nullptr || xref == nullptr || xref[0] == '\0') return nullptr;
  if (g_fetchPool == nullptr) {
    g_fetchPool = mempool_create(kFetchPoolSize, kNodeSize);  // reports 5 or 2
    if (g_fetchPool == nullptr) return nullptr;
  }
  MemPool* remembered = mempool_current();
  mempool_set_current(g_fetchPool);
  mempool_reset();
  GedNode* record = nullptr;
  int64_t position = gedhash_locate(index, xref, true);
  if (position >= 0 && index->input != nullptr) {
    if (stream_seek(index->input, position) == 0) {
      int16_t status = kReadEnd;
      record = gedcom_read_record_growing(index->input, &status, kFetchBuffer);
      if (status == kReadEnd || status == kReadTooBig) record = nullptr;
    } else {
      stream_clear_error(index->input);  // this fetch fails; the next one must not inherit it
    }
  }
  mempool_set_current(remembered);
  return record;
}

GedNode* gedhash_fetch_node(XrefIndex* index, GedNode* node) {
  GedNode* record = gedhash_fetch(index, gednode_value(node));
  if (record == nullptr) ged_report_error(kErrFetch, node);
  return record;
}
