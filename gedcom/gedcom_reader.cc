// Design note.
// 1. One pass: every byte comes from the stream's inline stream_getc, at most one byte is pushed
//    back at a time, and the stream is set back once per record (to the first digit of the next
//    record's first line). Nothing is allocated per line: one buffer per read, and after the
//    read one run of nodes for all its kept lines.
// 2. The buffer holds, per kept line, its level digits, the blanks after them, the rest of the
//    line and the first line-end byte that ended it, back to back. pos + room <= size always
//    holds, and a byte is stored only while room >= 1, so no store reaches buffer[size]; the
//    NUL after the stored bytes lands on the byte that must stay free.
// 3. A read ends with status 1 the moment room falls below 1: the rest of that line is neither
//    stored nor skipped, since the caller gives up on the record (or reads it again).
// 4. A stream error shows as the end of the stream from stream_getc (or as a failed seek). It is
//    reported where it is met, with the number of that place, and the indicator is cleared, so
//    one failure gives one report; the read in progress then treats it as the end of the stream.
// 5. Reports are ordered by bytes stored: every report of a read happens between two stores, and
//    a read with `quietBelow` = n keeps quiet about those made before the n-th store. A read that
//    ran out of room after n stores made exactly those reports, and a read of the same bytes into
//    a larger buffer takes the same steps up to that point, so the growing reader re-reads with
//    quietBelow = the size that overflowed and each report is made once.
// 6. Level numbers stop growing at 32767: a level of any number of digits stays a deep level
//    (dropped as a jump) instead of wrapping round to a small or negative one.
// 7. The tree is built over [buffer, end) after the read. A NUL inside a line ends that line's
//    text (a C string cannot hold it) but not the record: the next line is found after the line's
//    own line-end byte.
// 8. A UTF-8 byte order mark at offset 0 of the stream is skipped like leading white space.

#include "gedcom/gedcom_reader.h"

#include <cstdint>

#include "gedcom/gederror.h"
#include "gedcom/mempool.h"

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kMaxLevel = 32767;
constexpr int kMaxXref = 15;  // identifier characters between the '@'s before 202
constexpr int kMaxTag = 31;   // tag characters before 204
constexpr int32_t kSmallestGrowingSize = 2;

inline bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_line_end(int c) { return c == '\r' || c == '\n'; }
inline bool outside_ascii(int c) { return c < 0x20 || c > 0x7F; }

struct Reader {
  ByteStream* in;
  char* buffer;
  int32_t size;
  int32_t pos;         // where the next byte is stored
  int32_t room;        // bytes still free
  int32_t quietBelow;  // reports made before this many stores are not passed on
  int32_t lines;       // lines kept for the tree
  int16_t status;
  bool full;           // room fell below 1
  bool ended;          // stream_getc answered the end (or a failure): no further reads
};

void report(Reader* r, int16_t number) {
  if (r->size - r->room >= r->quietBelow) ged_report_error(number, nullptr);
}

void check_stream(Reader* r, int16_t number) {
  if (!stream_error(r->in)) return;
  stream_clear_error(r->in);
  report(r, number);
}

inline int next_byte(Reader* r, int16_t number) {
  int c = stream_getc(r->in);
  if (__builtin_expect(c == kStreamEof, 0)) {
    r->ended = true;
    check_stream(r, number);
  }
  return c;
}

inline bool store(Reader* r, int c) {
  r->buffer[r->pos++] = static_cast<char>(c);
  if (__builtin_expect(--r->room >= 1, 1)) return true;
  r->full = true;
  r->status = kReadTooBig;
  return false;
}

// `c` is 0xEF read at offset 0: the next byte not part of a byte order mark. The bytes of a
// mark that is not completed are stray bytes.
int skip_byte_order_mark(Reader* r) {
  int c = next_byte(r, kErrReadAtLevel);
  if (c != 0xBB) {
    report(r, kErrStrayByte);
    return c;
  }
  c = next_byte(r, kErrReadAtLevel);
  if (c != 0xBF) {
    report(r, kErrStrayByte);
    report(r, kErrStrayByte);
    return c;
  }
  return next_byte(r, kErrReadAtLevel);
}

enum class Level { kRead, kNone, kPutBack, kFull };

// Reads a line's level number into the buffer. With `limit` >= 0, a level not above it begins
// the next record: the stream is set back to the line and its digits are taken out again.
Level read_level(Reader* r, int limit, int* level) {
  ByteStream* in = r->in;
  const int64_t start = stream_tell(in);
  check_stream(r, kErrReadBeforeLevel);
  int c = r->ended ? kStreamEof : next_byte(r, kErrReadAtLevel);
  if (start == 0 && c == 0xEF) c = skip_byte_order_mark(r);
  while (!is_digit(c) && c != kStreamEof) {
    if (!is_white(c) && c != kCtrlZ) report(r, kErrStrayByte);
    c = next_byte(r, kErrReadAtLevel);
  }
  const int32_t digitsAt = r->pos;
  int value = 0;
  bool digits = false;
  while (is_digit(c)) {
    digits = true;
    if (!store(r, c)) return Level::kFull;
    value = value * 10 + (c - '0');
    if (value > kMaxLevel) value = kMaxLevel;
    c = next_byte(r, kErrReadInLevel);
  }
  if (c != kStreamEof) stream_ungetc(in, c);
  *level = value;
  if (digits && limit >= 0 && value <= limit) {
    if (stream_seek(in, start) != 0) check_stream(r, kErrReadPutBack);
    r->room += r->pos - digitsAt;
    r->pos = digitsAt;
    r->status = kReadMore;
    return Level::kPutBack;
  }
  if (c == kStreamEof) {
    if (!store(r, '\0')) return Level::kFull;
    r->status = kReadLast;
  } else {
    r->status = kReadMore;
  }
  if (!digits) {
    r->status = kReadEnd;
    return Level::kNone;
  }
  return Level::kRead;
}

// Reads the rest of a line after its level, checks the identifier and the tag, and skips what
// lies between it and the next line's first digit. A record's first line that stores at most
// one byte and meets the end of the stream makes the status 0: a final bare level number is no
// record. Below the first line, such a line is a node with an empty text, and the record keeps
// its status.
void read_rest(Reader* r, bool firstLine) {
  const int32_t lineAt = r->pos;
  int c = r->ended ? kStreamEof : next_byte(r, kErrReadAfterLevel);
  while (c == ' ' || c == '\t') {
    if (!store(r, c)) return;
    c = next_byte(r, kErrReadInBlanks);
  }
  bool inXref = false;
  if (c == '@') {
    if (!store(r, c)) return;
    inXref = true;
    int count = 0;
    c = next_byte(r, kErrReadInXref);
    while (c != kStreamEof && !is_line_end(c)) {
      if (!store(r, c)) return;
      if (c == '@') {
        inXref = false;
        c = next_byte(r, kErrReadInLine);
        break;
      }
      ++count;
      if (outside_ascii(c)) report(r, kErrXrefChar);
      if (count > kMaxXref) report(r, kErrXrefTooLong);
      c = next_byte(r, kErrReadInLine);
    }
  }
  if (!inXref) {
    // The tag: tested from the first byte after the blanks, or right after the closing '@'.
    int count = 0;
    while (c != kStreamEof && !is_white(c)) {
      if (!store(r, c)) return;
      ++count;
      if (outside_ascii(c)) report(r, kErrTagChar);
      if (count > kMaxTag) report(r, kErrTagTooLong);
      c = next_byte(r, kErrReadInLine);
    }
    // The value, stored as it is: the hot loop for most bytes of a file.
    while (c != kStreamEof && !is_line_end(c)) {
      if (!store(r, c)) return;
      c = next_byte(r, kErrReadInLine);
    }
  }
  if (c != kStreamEof && !store(r, c)) return;  // the line-end byte
  if (inXref) report(r, kErrXrefUnclosed);
  if (c != kStreamEof) {
    c = next_byte(r, kErrReadInLine);
    while (!is_digit(c) && c != kStreamEof) {
      if (!is_white(c) && c != kCtrlZ && c != '\0') report(r, kErrStrayByte);
      c = next_byte(r, kErrReadInLine);
    }
    if (c != kStreamEof) stream_ungetc(r->in, c);
  }
  r->status = c == kStreamEof ? kReadLast : kReadMore;
  if (firstLine && r->pos - lineAt <= 1) r->status = kReadEnd;
  r->buffer[r->pos] = '\0';
}

// Reads one record's lines into the buffer; the status. Lines whose level jumps by more than
// one are read (and checked) and then overwritten, with the lines below them.
int16_t read_lines(Reader* r) {
  int first = 0;
  Level got = read_level(r, -1, &first);
  if (got == Level::kFull) return kReadTooBig;
  if (got == Level::kNone) return kReadEnd;
  read_rest(r, true);
  if (r->full) return kReadTooBig;
  r->lines = 1;
  int lastKept = first;
  while (r->status != kReadLast) {
    const int32_t lineAt = r->pos;
    int level = 0;
    got = read_level(r, first, &level);
    if (got == Level::kFull) return kReadTooBig;
    if (got != Level::kRead) break;
    read_rest(r, false);
    if (r->full) return kReadTooBig;
    if (level > lastKept + 1) {
      r->pos = lineAt;  // the room its bytes took is not given back
    } else {
      lastKept = level;
      ++r->lines;
    }
  }
  r->buffer[r->pos] = '\0';
  return r->status;
}

int level_at(char*& p, const char* end) {
  while (p < end && !is_digit(static_cast<unsigned char>(*p))) ++p;
  if (p >= end) return -1;
  int value = 0;
  while (p < end && is_digit(static_cast<unsigned char>(*p))) {
    value = value * 10 + (*p++ - '0');
    if (value > kMaxLevel) value = kMaxLevel;
  }
  return value;
}

void text_at(char*& p, const char* end, GedNode* node) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  char* text = p;
  while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
  size_t length = static_cast<size_t>(p - text);
  if (p < end && *p == '\0') {
    while (p < end && *p != '\r' && *p != '\n') ++p;
  }
  if (p < end) *p++ = '\0';
  node->text = text;
  node->parent = nullptr;
  node->firstChild = nullptr;
  node->nextSibling = nullptr;
  node->textLength = static_cast<uint16_t>(length < UINT16_MAX ? length : UINT16_MAX);
}

// Builds the tree over the lines in [buffer, end); *end is NUL. None when the nodes cannot be
// had or the lines do not form a tree.
GedNode* build_tree(char* buffer, char* end, int32_t lines) {
  MemPool* pool = mempool_current();
  if (pool == nullptr || lines < 1) return nullptr;
  // One run of pool elements for all the nodes of the record, each at least a whole node and
  // aligned for it.
  size_t stride = pool->elementSize < sizeof(GedNode) ? sizeof(GedNode) : pool->elementSize;
  stride = (stride + alignof(GedNode) - 1) / alignof(GedNode) * alignof(GedNode);
  if (static_cast<uint64_t>(lines) * stride > UINT32_MAX) return nullptr;
  auto* nodes = static_cast<char*>(mempool_allocate(static_cast<uint32_t>(lines * stride)));
  if (nodes == nullptr) return nullptr;
  auto node_at = [&](int32_t i) { return reinterpret_cast<GedNode*>(nodes + i * stride); };

  char* p = buffer;
  const int rootLevel = level_at(p, end);
  if (rootLevel < 0) return nullptr;
  GedNode* root = node_at(0);
  text_at(p, end, root);
  GedNode* previous = root;
  int previousLevel = rootLevel;
  int32_t made = 1;
  for (int level; (level = level_at(p, end)) > rootLevel;) {
    if (made == lines || level > previousLevel + 1) return nullptr;
    GedNode* node = node_at(made++);
    text_at(p, end, node);
    if (level == previousLevel + 1) {
      previous->firstChild = node;  // the previous line is the newest node: no children yet
      node->parent = previous;
    } else {
      // The node `previousLevel - level` parents up is the newest of its level, so the last
      // of its sibling list.
      GedNode* at = previous;
      for (int up = previousLevel - level; up > 0; --up) at = at->parent;
      at->nextSibling = node;
      node->parent = at->parent;
    }
    previous = node;
    previousLevel = level;
  }
  return root;
}

// The read behind both entry points; none without reporting 304. *overflowed tells whether
// the record did not fit.
GedNode* read_record(ByteStream* in, int16_t* status, int32_t size, int32_t quietBelow,
                     bool* overflowed) {
  *overflowed = false;
  *status = kReadTooBig;
  if (in == nullptr || size <= 0) return nullptr;
  auto* buffer = static_cast<char*>(mempool_allocate(static_cast<uint32_t>(size)));
  if (buffer == nullptr) return nullptr;
  Reader r{in, buffer, size, 0, size, quietBelow, 0, -1, false, false};
  int16_t got = read_lines(&r);
  if (got == kReadTooBig) {
    *overflowed = r.full;
    return nullptr;
  }
  *status = got;
  if (got == kReadEnd) {
    // Nothing read (or only a final bare level number): one node with an empty text.
    r.buffer[r.pos] = '\0';
    return gednode_create(r.buffer + r.pos, nullptr, nullptr);
  }
  GedNode* root = build_tree(buffer, buffer + r.pos, r.lines);
  if (root == nullptr) *status = kReadTooBig;
  return root;
}

}  // namespace

GedNode* gedcom_read_record(ByteStream* in, int16_t* status, int32_t size) {
  int16_t ignored = 0;
  if (status == nullptr) status = &ignored;
  bool overflowed = false;
  GedNode* root = read_record(in, status, size, 0, &overflowed);
  if (root == nullptr) ged_report_error(kErrRecordRead, nullptr);
  return root;
}

GedNode* gedcom_read_record_growing(ByteStream* in, int16_t* status, int32_t firstSize) {
  int16_t ignored = 0;
  if (status == nullptr) status = &ignored;
  int32_t size = firstSize < kSmallestGrowingSize ? kSmallestGrowingSize : firstSize;
  int32_t quietBelow = 0;
  const int64_t start = in != nullptr ? stream_tell(in) : 0;
  for (;;) {
    bool overflowed = false;
    GedNode* root = read_record(in, status, size, quietBelow, &overflowed);
    if (root != nullptr) return root;
    if (!overflowed || size == INT32_MAX) break;
    quietBelow = size;
    size = size > INT32_MAX / 2 ? INT32_MAX : size * 2;
    if (stream_seek(in, start) != 0) {
      stream_clear_error(in);
      ged_report_error(kErrReadPutBack, nullptr);
      break;
    }
  }
  *status = kReadTooBig;
  ged_report_error(kErrRecordRead, nullptr);
  return nullptr;
}
