// Following a cross reference: the identifier's position from the index, the index's own input
// switched to its volume and set there, and the record read again into the fetch pool.

#include <cstring>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "xrefindex/gedhash.h"

namespace {

constexpr uint16_t kFetchPoolSize = 20000;
constexpr int32_t kFetchBuffer = 20000;

// Made on the first fetch and kept to the end of the process; every fetch empties it.
MemPool* g_fetchPool = nullptr;

}  // namespace

int64_t gedhash_locate(XrefIndex* index, const char* xref) {
  if (index == nullptr || xref == nullptr) return -1;
  const char* key = xref[0] == '@' ? xref + 1 : xref;
  const char* end = std::strchr(key, '@');
  size_t length = end != nullptr ? static_cast<size_t>(end - key) : std::strlen(key);
  // A length of 0 would ask for the text with its NUL: an empty identifier names nothing.
  if (length == 0 || length > UINT16_MAX) return -1;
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
  int64_t position = gedhash_locate(index, xref);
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
