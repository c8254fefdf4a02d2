#include "converter/family_actions.h"

#include <cstring>

#include "converter/app_errors.h"
#include "converter/diagnostics.h"
#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/grammar.h"
#include "gedcom/mempool.h"
#include "xrefindex/gedhash.h"

namespace {

XrefIndex* g_index = nullptr;

constexpr uint16_t kFetchPoolBlock = 2000;
constexpr int32_t kFetchBuffer = 2000;

// Makes a fresh pool for one attached record current; none after the pool part reported why.
MemPool* open_attachment_pool() {
  MemPool* pool = mempool_create_or_report(kFetchPoolBlock, kNodeSize);
  if (pool != nullptr) mempool_set_current(pool);
  return pool;
}

void release_pool(MemPool* pool) {
  mempool_set_current(pool);
  mempool_destroy();
}

// Enters the attachment and links the record in front of the node's own children.
void attach(GedNode* under, GedNode* record, MemPool* pool) {
  gedhash_insert(g_index, reinterpret_cast<const char*>(&record), sizeof record,
                 reinterpret_cast<const char*>(&pool), sizeof pool);
  gednode_add_child(under, record, 1);
}

}  // namespace

void family_actions_set_index(XrefIndex* index) { g_index = index; }

bool names_individual(const char* xref, const char* value) {
  size_t n = std::strlen(value);
  if (n == 0) return true;
  return xref != nullptr && std::strncmp(xref, value, n) == 0;
}

GedNode* fetchRecord(GedNode* node) {
  if (node == nullptr) {
    ged_report_error(kErrFetch, nullptr);
    return nullptr;
  }
  diagnostics_fetching(node);
  int64_t position = gedhash_locate(g_index, gednode_value(node));
  if (position == -1 || stream_seek(g_index->input, position) != 0) {
    // A failed seek is answered here, with 413: its error indicator must not stay on the stream
    // for the next fetch's reader to report as a read error of its own.
    if (position != -1) stream_clear_error(g_index->input);
    ged_report_error(kErrFetch, node);
    return nullptr;
  }
  int16_t status = 0;
  GedNode* record = gedcom_read_record_growing(g_index->input, &status, kFetchBuffer);
  if (record == nullptr || status == kReadEnd) {
    ged_report_error(kErrFetch, node);
    return nullptr;
  }
  return record;
}

int16_t expand(GedNode* node, char*) {
  MemPool* remembered = mempool_current();
  MemPool* pool = open_attachment_pool();
  if (pool == nullptr) {
    mempool_set_current(remembered);
    return kActionCarryOn;
  }
  GedNode* record = fetchRecord(node);
  if (record == nullptr) {
    release_pool(pool);
  } else {
    attach(node, record, pool);
  }
  mempool_set_current(remembered);
  return kActionCarryOn;
}

int16_t shrink(GedNode* node, char*) {
  MemPool* remembered = mempool_current();
  MemPool* pool = nullptr;
  uint16_t length = 0;
  int16_t status = 0;
  gedhash_lookup(g_index, reinterpret_cast<const char*>(&node), sizeof node,
                 reinterpret_cast<char*>(&pool), sizeof pool, &length, &status);
  if (status != 1 || length != sizeof pool) app_fatal("Error in shrink().");
  if (gedhash_delete(g_index, reinterpret_cast<const char*>(&node), sizeof node) != 1) {
    app_fatal("gedhash_delete error");
  }
  mempool_set_current(pool);
  gednode_unlink(node);
  mempool_destroy();
  mempool_set_current(remembered);
  return kActionCarryOn;
}

int16_t expand_spouse(GedNode* node, char*) {
  MemPool* remembered = mempool_current();
  GedNode* individual = gednode_parent(gednode_parent(node));
  if (individual == nullptr) app_fatal("Error in expand_spouse().");
  const char* xref = gednode_xref(individual);
  GedNode* partner = gednode_find(node, "HUSB", 1);
  if (partner == nullptr || names_individual(xref, gednode_value(partner))) {
    partner = gednode_find(node, "WIFE", 1);
    if (partner == nullptr || names_individual(xref, gednode_value(partner))) {
      mempool_set_current(remembered);
      return kActionCarryOn;
    }
  }
  MemPool* pool = open_attachment_pool();
  if (pool == nullptr) app_fatal("Error in expand_spouse().");
  GedNode* record = fetchRecord(partner);
  if (record == nullptr) app_fatal("Error in expand_spouse().");
  attach(node, record, pool);
  mempool_set_current(remembered);
  return kActionCarryOn;
}
