#include "converter/family_actions.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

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

// A record attached and not yet released.
struct Attachment {
  GedNode* root;   // the attached record's first line
  MemPool* pool;   // the pool it was read into
  GedNode* under;  // the node it was attached below
  GedNode* link;   // the line whose value named it: `under` itself, or a family's partner line
  uint64_t order;  // the attachments of the run counted from 1
};

// Oldest first. The grammar releases attached records innermost first, so the one that shrink
// is given is nearly always the last.
std::vector<Attachment> g_attached;
uint64_t g_attachments = 0;
WrongLinks g_wrong;
// The first wrong link in the input's order (where it is known; else the first followed): its
// order, and its line, alive until its record is released, when its place is read.
struct FirstWrong {
  bool known = false;
  InputOrder order;
  uint64_t attachment = 0;  // 0 while there is none
  GedNode* link = nullptr;  // none once its place is read
  RecordLine line;
};
FirstWrong g_first;

// The trees of the records fetched last, each kept as it was read, so that a fetch of the same
// identifier makes the same tree again without looking it up or reading it: the input does not
// change during a run, and a record that was read once without a report (a record that did
// not fit, a fault or a failing stream would all have reported) reads the same bytes into the
// same tree whenever it is read again. A kept tree is its nodes in document order with their
// links as indexes, then its line texts, laid out as the reader left them (their distances from
// the first one tell the lines' order in the record). Fixed room, taken once: slots in sets
// chosen by the identifier's hash, each set giving up its oldest, and the trees themselves one
// after the other in a ring of bytes, where a tree is lost once the ring has come round to it.
// A tree takes the room it needs (about a quarter of the largest one kept, for the usual
// record), so a small file's run touches little of the ring. A record larger than the largest
// kept is read every time.
class FetchedTrees {
 public:
  void clear() {
    for (uint32_t& hash : hashes_) hash = kUnused;
    for (uint8_t& next : next_) next = 0;
    head_ = 0;
  }

  // The tree kept for the identifier `key`, made again in the current pool: its root; none
  // when none is kept. *failed tells that the pool had no room (it has reported why).
  GedNode* give(std::string_view key, bool* failed) {
    *failed = false;
    const int at = slot_of(key, key_hash(key));
    if (at < 0 || !holds(slots_[at])) return nullptr;
    const Slot* slot = &slots_[at];
    const auto* kept = reinterpret_cast<const KeptNode*>(ring_ + slot->start % kRingBytes);
    const char* text = reinterpret_cast<const char*>(kept + slot->count);
    // One piece: the nodes, then the texts (the pool hands out pieces aligned for nodes).
    const uint32_t nodeBytes = static_cast<uint32_t>(slot->count * sizeof(GedNode));
    auto* nodes = static_cast<GedNode*>(mempool_allocate(nodeBytes + slot->bytes));
    if (nodes == nullptr) {
      *failed = true;
      return nullptr;
    }
    char* bytes = reinterpret_cast<char*>(nodes) + nodeBytes;
    std::memcpy(bytes, text, slot->bytes);
    auto link = [nodes](uint16_t index) { return index != kNone ? &nodes[index] : nullptr; };
    for (uint16_t i = 0; i < slot->count; ++i) {
      const KeptNode& k = kept[i];
      nodes[i] = GedNode{bytes + k.text, link(k.parent), link(k.firstChild), link(k.nextSibling),
                         k.length};
    }
    return nodes;
  }

  // Keeps the tree of `root`, just read for `key`, in the key's slot when the ring has lost its
  // tree, else in place of the oldest kept of its set, when it can be laid out as a kept tree; a
  // tree that cannot is not kept.
  void keep(std::string_view key, const GedNode* root) {
    const uint32_t hash = key_hash(key);
    if (key.size() > kKeyRoom) return;
    const int set = set_of(hash);
    int at = slot_of(key, hash);
    if (at >= 0 && holds(slots_[at])) return;
    const bool oldest = at < 0;
    if (oldest) at = set * kWays + next_[set];
    Slot& slot = slots_[at];
    hashes_[at] = kUnused;
    // The largest tree fits in one piece from the head on: the ring comes round early when it
    // would not.
    if (head_ % kRingBytes + kLargestTree > kRingBytes) head_ += kRingBytes - head_ % kRingBytes;
    uint16_t count = 0;
    uint32_t bytes = 0;
    if (!lay_out(root, ring_ + head_ % kRingBytes, &count, &bytes)) return;
    std::memcpy(slot.key, key.data(), key.size());
    slot.keyLength = static_cast<uint8_t>(key.size());
    slot.start = head_;
    slot.count = count;
    slot.bytes = bytes;
    head_ += (count * sizeof(KeptNode) + bytes + kAlign - 1) / kAlign * kAlign;
    hashes_[at] = hash;
    if (oldest) next_[set] = static_cast<uint8_t>((next_[set] + 1) % kWays);
  }

 private:
  static constexpr int kSetBits = 6;  // 1,024 slots: a few generations of a family
  static constexpr int kSets = 1 << kSetBits;
  static constexpr int kWays = 16;
  static constexpr int kSlots = kSets * kWays;
  static constexpr size_t kKeyRoom = 32;
  static constexpr uint32_t kTextRoom = 512;
  static constexpr uint16_t kNodeRoom = 32;
  static constexpr uint16_t kNone = UINT16_MAX;

  struct KeptNode {
    uint32_t text;  // from the first text
    uint16_t length;
    uint16_t parent, firstChild, nextSibling;  // kNone for none
  };
  static constexpr size_t kAlign = alignof(KeptNode);
  static constexpr size_t kLargestTree = kNodeRoom * sizeof(KeptNode) + kTextRoom;
  // Room for a slot's worth of the usual records of a large file (some 430 bytes each), in
  // half the room of as many largest trees.
  static constexpr size_t kRingBytes = size_t{512} << 10;

  struct Slot {
    uint64_t start;  // where the tree begins: bytes written to the ring before it
    uint32_t bytes;  // of its texts
    uint16_t count;  // of its nodes
    uint8_t keyLength;
    char key[kKeyRoom];
  };

  // The slots are told apart by the hashes of their keys first, held side by side: a fetch
  // reads the key of no slot but the one it finds. kUnused marks a slot that holds nothing,
  // and no key hashes to it.
  static constexpr uint32_t kUnused = 0;
  static uint32_t key_hash(std::string_view key) {
    uint32_t h = 2166136261u;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h | 1u;
  }

  // The set: the top bits of the hash, mixed once more (its lowest bit is always set, and
  // identifiers that differ in their last character alone differ little in its top bits).
  static int set_of(uint32_t hash) {
    return static_cast<int>((hash * 0x9E3779B1u) >> (32 - kSetBits));
  }

  // The slot of `key` (a key has one at most), whether the ring still holds its tree or not;
  // -1 for none.
  int slot_of(std::string_view key, uint32_t hash) const {
    const int first = set_of(hash) * kWays;
    for (int i = first; i < first + kWays; ++i) {
      if (hashes_[i] != hash) continue;
      const Slot& slot = slots_[i];
      if (std::string_view(slot.key, slot.keyLength) == key) return i;
    }
    return -1;
  }

  // Whether the ring still holds the slot's tree: every byte written after the tree lies before
  // the head, and the next tree laid out may write as far as the largest one reaches.
  bool holds(const Slot& slot) const { return head_ + kLargestTree <= slot.start + kRingBytes; }

  // The nodes of the tree of `root` in document order, then the texts, each at its distance from
  // the root's, from `into` on (room for kLargestTree bytes): *count nodes and *bytes of texts;
  // false when it does not fit or is not a tree as the reader makes them (every text inside the
  // record's bytes after the root's, every link inside the tree).
  static bool lay_out(const GedNode* root, unsigned char* into, uint16_t* count, uint32_t* bytes) {
    if (root == nullptr || root->text == nullptr || root->parent != nullptr) return false;
    auto* nodes = reinterpret_cast<KeptNode*>(into);
    const char* base = root->text;
    // At each depth above the current node: the node there and its index; at each depth, the
    // index of the last node met there under the current parent.
    const GedNode* above[kNodeRoom + 1];
    uint16_t parentAt[kNodeRoom + 1];
    uint16_t lastAt[kNodeRoom + 1];
    uint16_t made = 0;
    uint32_t end = 0;
    int depth = 0;
    lastAt[0] = kNone;
    for (const GedNode* n = root;;) {
      if (made == kNodeRoom || n->text == nullptr || n->text < base) return false;
      const auto at = static_cast<size_t>(n->text - base);
      if (at + n->textLength + 1 > kTextRoom || n->text[n->textLength] != '\0') return false;
      if (depth > 0 && n->parent != above[depth - 1]) return false;
      const uint16_t i = made++;
      nodes[i] = {static_cast<uint32_t>(at), n->textLength,
                  depth > 0 ? parentAt[depth - 1] : kNone, kNone, kNone};
      if (lastAt[depth] != kNone) {
        nodes[lastAt[depth]].nextSibling = i;
      } else if (depth > 0) {
        nodes[parentAt[depth - 1]].firstChild = i;
      }
      lastAt[depth] = i;
      end = std::max(end, static_cast<uint32_t>(at + n->textLength + 1));
      if (n->firstChild != nullptr) {
        above[depth] = n;
        parentAt[depth++] = i;
        lastAt[depth] = kNone;
        n = n->firstChild;
        continue;
      }
      while (n != root && n->nextSibling == nullptr) {
        n = n->parent;
        --depth;
      }
      if (n == root) break;
      n = n->nextSibling;
    }
    std::memcpy(nodes + made, base, end);
    *count = made;
    *bytes = end;
    return true;
  }

  uint32_t hashes_[kSlots] = {};
  uint8_t next_[kSets] = {};  // the way of each set to be given up next
  Slot slots_[kSlots] = {};
  uint64_t head_ = 0;  // bytes written to the ring so far, the skips where it came round early
  alignas(KeptNode) unsigned char ring_[kRingBytes] = {};
};
FetchedTrees g_fetched;

// The identifier that a fetch looks up for the text `xref`: after one leading '@', up to the
// next '@' or the end.
std::string_view fetch_key(const char* xref) {
  const char* key = xref[0] == '@' ? xref + 1 : xref;
  const char* end = std::strchr(key, '@');
  return {key, end != nullptr ? static_cast<size_t>(end - key) : std::strlen(key)};
}

// Enters the attachment and links the record in front of the node's own children.
void attach(GedNode* under, GedNode* link, GedNode* record, MemPool* pool) {
  gedhash_insert(g_index, reinterpret_cast<const char*>(&record), sizeof record,
                 reinterpret_cast<const char*>(&pool), sizeof pool);
  gednode_add_child(under, record, 1);
  g_attached.push_back({record, pool, under, link, ++g_attachments});
}

// Whether `node` lies in the tree of `root`.
bool inside(const GedNode* node, const GedNode* root) {
  for (; node != nullptr; node = node->parent) {
    if (node == root) return true;
  }
  return false;
}

// Reads the place of the first wrong link while its line is alive.
void place_first_wrong() {
  if (g_first.link == nullptr) return;
  g_first.line = diagnostics_record_line(g_first.link);
  g_first.link = nullptr;
}

// Counts a link whose record no pattern line took up, and keeps what the summary says of the
// first of the run in the input: its text and the type of the record it named, and the line
// itself until its place is read. Links whose place is not known come after the others, in the
// order they were followed.
void note_wrong_link(const Attachment& a) {
  ++g_wrong.count;
  FirstWrong candidate;
  candidate.known = diagnostics_input_order(a.link, &candidate.order);
  candidate.attachment = a.order;
  candidate.link = a.link;
  if (g_first.attachment != 0) {
    const bool earlier = candidate.known != g_first.known
                             ? candidate.known
                             : candidate.known ? candidate.order < g_first.order
                                               : candidate.attachment < g_first.attachment;
    if (!earlier) return;
  }
  g_first = candidate;
  g_wrong.text = a.link->text != nullptr ? a.link->text : "";
  const char* tag = gednode_tag(a.root);
  g_wrong.tag.assign(tag, std::strcspn(tag, " \t\r\n"));
}

// Releases the attachment at `i` and, first, every one still attached inside it, innermost
// first: their entries leave the index and their pools are destroyed while every node above
// them is alive. One that shrink was not given (`shrunk` false) is a link to a record of
// another type than the grammar walks into; its entry is deleted here.
void release(size_t i, bool shrunk) {
  for (size_t j = g_attached.size(); j-- > i + 1;) {
    if (inside(g_attached[j].under, g_attached[i].root)) release(j, false);
  }
  const Attachment a = g_attached[i];
  g_attached.erase(g_attached.begin() + static_cast<std::ptrdiff_t>(i));
  if (!shrunk) {
    note_wrong_link(a);
    if (gedhash_delete(g_index, reinterpret_cast<const char*>(&a.root), sizeof a.root) != 1) {
      app_fatal("gedhash_delete error");
    }
  }
  if (g_first.link != nullptr && inside(g_first.link, a.root)) place_first_wrong();
  mempool_set_current(a.pool);
  gednode_unlink(a.root);
  mempool_destroy();
}

}  // namespace

void family_actions_set_index(XrefIndex* index) {
  g_index = index;
  g_attached.clear();
  g_attachments = 0;
  g_wrong = WrongLinks{};
  g_first = FirstWrong{};
  g_fetched.clear();
}

void family_actions_record_end() {
  MemPool* remembered = mempool_current();
  while (!g_attached.empty()) release(g_attached.size() - 1, false);
  place_first_wrong();  // its line is in the record, whose pool is reset next
  mempool_set_current(remembered);
}

size_t family_actions_held() { return g_attached.size(); }

const WrongLinks& family_actions_wrong_links() {
  g_wrong.where = g_first.attachment != 0 ? diagnostics_line_text(g_first.line) : "";
  return g_wrong;
}

WrongLinkPart family_actions_take_wrong_part() {
  WrongLinkPart part;
  part.count = g_wrong.count;
  part.any = g_first.attachment != 0;
  part.known = g_first.known;
  part.order = g_first.order;
  part.line = g_first.line;
  part.text = g_wrong.text;
  part.tag = g_wrong.tag;
  g_wrong = WrongLinks{};
  g_first = FirstWrong{};
  return part;
}

void family_actions_add_wrong_part(const WrongLinkPart& part) {
  g_wrong.count += part.count;
  if (!part.any) return;
  if (g_first.attachment != 0) {
    const bool earlier = part.known != g_first.known ? part.known
                                                     : part.known && part.order < g_first.order;
    if (!earlier) return;
  }
  g_first = FirstWrong{};
  g_first.known = part.known;
  g_first.order = part.order;
  g_first.attachment = ++g_attachments;
  g_first.line = part.line;
  g_wrong.text = part.text;
  g_wrong.tag = part.tag;
}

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
  const char* xref = gednode_value(node);
  const std::string_view key = xref != nullptr ? fetch_key(xref) : std::string_view();
  if (!key.empty()) {
    bool failed = false;
    GedNode* kept = g_fetched.give(key, &failed);
    if (kept != nullptr) return kept;
    if (failed) {  // as a read that has no room for its buffer
      ged_report_error(kErrRecordRead, nullptr);
      ged_report_error(kErrFetch, node);
      return nullptr;
    }
  }
  const uint64_t reports = ged_report_count();
  int64_t position = gedhash_locate(g_index, xref, true);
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
  if (!key.empty() && ged_report_count() == reports) g_fetched.keep(key, record);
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
  // The fetch is over: its link may be released before a later failure is explained.
  diagnostics_fetching(nullptr);
  if (record == nullptr) {
    release_pool(pool);
  } else {
    attach(node, node, record, pool);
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
  size_t i = g_attached.size();
  while (i > 0 && g_attached[i - 1].root != node) --i;
  if (i == 0 || g_attached[i - 1].pool != pool) app_fatal("Error in shrink().");
  release(i - 1, true);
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
  diagnostics_fetching(nullptr);
  attach(node, partner, record, pool);
  mempool_set_current(remembered);
  return kActionCarryOn;
}
