// Design note.
// 1. One pass: every byte comes from the stream's inline stream_getc, at most one byte is pushed
//    back at a time (the byte after a level number), and the stream is set back once per record
//    (to the first digit of the next record's first line). Nothing is allocated per line: one
//    buffer per read, and nodes cut from runs of pool elements (16, 32, ... 1024 at a time).
//    The loops take their bytes through a Cursor, stream_getc's own steps on a copy of the
//    stream's cursor, so that a byte costs no load and store of the stream's members.
//    While the platform's fast paths are on, runs of bytes that need no check are taken
//    straight from the stream's buffer: a value's plain bytes (take_plain), a usual line below
//    a record's first as a whole (read_usual_line), the level that begins the next record and
//    is put back (put_back_level), and a usual record's first line after its level
//    (read_usual_first_rest). Each leaves everything as the loops would. Each counts the reads that
//    the loops would have made, and leaves a byte that a countdown is to fail to the loops, so a
//    fault fails the same byte either way.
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
//    quietBelow = the size that overflowed and each report is made once. A stream error is the
//    exception: it ends an attempt, so a re-read that meets one below quietBelow meets news,
//    unless it is the attempt's own error again at the same place (`ioQuietAt`).
// 6. Level numbers stop growing at 32767: a level of any number of digits stays a deep level
//    (dropped as a jump) instead of wrapping round to a small or negative one.
// 7. Each kept line becomes its node as soon as it has been read: its text points into the
//    buffer after the level and blanks, and its line-end byte is made the text's NUL at once.
//    The buffer and the tree end up as a second pass over the buffer would leave them, without
//    the second pass. A NUL inside a line ends that line's text (a C string cannot hold it) but
//    not the line, nor the record.
// 8. A UTF-8 byte order mark at offset 0 of the stream is skipped like leading white space.

#include "gedcom/gedcom_reader.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "gedcom/ged_chars.h"
#include "gedcom/gederror.h"
#include "gedcom/mempool.h"

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kMaxLevel = 32767;
constexpr int kMaxXref = 15;  // identifier characters between the '@'s before 202
constexpr int kMaxTag = 31;   // tag characters before 204
constexpr int32_t kSmallestGrowingSize = 2;
constexpr int32_t kFirstRun = 16;  // nodes cut at once for a record's first lines
constexpr int32_t kLargestRun = 1024;

ByteStream* g_reading = nullptr;  // the stream of the read in progress

// Names the stream being read while an entry point runs, its reports included.
class Reading {
 public:
  explicit Reading(ByteStream* in) { g_reading = in; }
  ~Reading() { g_reading = nullptr; }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
};

class Cursor;

struct Reader {
  ByteStream* in;
  // The buffer, written as char8_t: unlike char, a store of it aliases no other member, so the
  // reader's counters and the stream's pointers stay in registers across the stores.
  char8_t* buffer;
  int32_t size;
  int32_t pos;         // where the next byte is stored
  int32_t room;        // bytes still free
  int32_t quietBelow;  // reports made before this many stores are not passed on
  int32_t ioQuietAt;   // stores at which the attempt before met its stream error; -1: none
  int32_t ioMetAt;     // stores at which this read met a stream error; -1: none
  int16_t status;
  bool full;   // room fell below 1
  bool ended;  // stream_getc answered the end (or a failure): no further reads
  int digit;   // the first digit of the next line, read by the skip after a line; -1
  // The last line read: where its text begins, its first NUL (-1: none) and its line-end
  // byte (-1: it ended with the stream), and where its stored bytes end.
  int32_t textAt;
  int32_t nulAt;
  int32_t lineEndAt;
  // The tree so far, and the run of pool elements that the next nodes are cut from.
  GedNode* root;
  GedNode* previous;
  int previousLevel;
  char* nodes;
  int32_t nodesLeft;
  int32_t nextRun;
  uint32_t stride;
  Cursor* cursor;  // the Cursor taking the bytes, if one is
};

// stream_getc with the stream's cursor held in a local between the bytes: the same steps (the
// fault check, the buffered byte, the refill at the end of the buffer), without the load and
// store of the stream's own cursor per byte that the compiler must keep around the refill
// call. The cursor is given back to the stream whenever other code may look at it: at each
// report (an error handler may ask the stream's position, to say where the input went wrong),
// at each refill and when the Cursor ends; it is taken up again afterwards.
class Cursor {
 public:
  explicit Cursor(Reader* r) : r_(r), s_(r->in), cur_(s_->cur), end_(s_->end) { r->cursor = this; }
  ~Cursor() {
    s_->cur = cur_;
    r_->cursor = nullptr;
  }
  void give_back() { s_->cur = cur_; }
  void take_up() {
    cur_ = s_->cur;
    end_ = s_->end;
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  int getc() {
    if (platform_fault(PlatformOp::ReadByte)) {
      s_->error = true;
      return kStreamEof;
    }
    if (__builtin_expect(cur_ < end_, 1)) return *cur_++;
    give_back();
    int c = stream_refill(s_);
    take_up();
    return c;
  }
  // getc, with an error at the end reported as `number`.
  int next(Reader* r, int16_t number);
  // Copies the buffered bytes above CR that follow, at most `most` and none that a countdown
  // is to fail, to `to` and takes them, each counted as a read; how many. Nothing while the
  // fast paths are off: every byte then passes getc.
  int32_t take_plain(char8_t* to, int32_t most) {
    if (!platform_fast_paths()) return 0;
    const int passing = platform_calls_passing(PlatformOp::ReadByte);
    if (passing < most) most = passing;
    const unsigned char* limit = end_ - cur_ > most ? cur_ + most : end_;
    const unsigned char* p = bytes_find_at_most_cr(cur_, limit);
    const auto n = static_cast<int32_t>(p - cur_);
    std::memcpy(to, cur_, static_cast<size_t>(n));
    platform_count_calls(PlatformOp::ReadByte, n);
    cur_ += n;
    return n;
  }

 private:
  Reader* r_;
  ByteStream* s_;
  unsigned char* cur_;
  unsigned char* end_;
};

// Reports `number` with the stream where the reader stands.
void pass_on(Reader* r, int16_t number) {
  if (r->cursor != nullptr) r->cursor->give_back();
  ged_report_error(number, nullptr);
  if (r->cursor != nullptr) r->cursor->take_up();
}

void report(Reader* r, int16_t number) {
  if (r->size - r->room >= r->quietBelow) pass_on(r, number);
}

void check_stream(Reader* r, int16_t number) {
  if (!stream_error(r->in)) return;
  stream_clear_error(r->in);
  const int32_t held = r->size - r->room;
  if (held >= r->quietBelow || held != r->ioQuietAt) pass_on(r, number);
  r->ioMetAt = held;
}

// A stream error is met as the end; either way the read takes no further byte.
inline int Cursor::next(Reader* r, int16_t number) {
  int c = getc();
  if (__builtin_expect(c == kStreamEof, 0)) {
    r->ended = true;
    check_stream(r, number);
  }
  return c;
}

// Design note 2, checked in builds with assertions.
inline void check_room(const Reader* r) {
  assert(r->pos >= 0 && r->room >= 0 && r->pos + r->room <= r->size);
  (void)r;
}

inline bool store(Reader* r, int c) {
  assert(r->room >= 1);
  check_room(r);
  r->buffer[r->pos++] = static_cast<char8_t>(c);
  if (__builtin_expect(--r->room >= 1, 1)) return true;
  r->full = true;
  r->status = kReadTooBig;
  return false;
}

// `c` is 0xEF read at offset 0: the next byte not part of a byte order mark. The bytes of a
// mark that is not completed are stray bytes.
int skip_byte_order_mark(Reader* r, Cursor& in) {
  int c = in.next(r, kErrReadAtLevel);
  if (c != 0xBB) {
    report(r, kErrStrayByte);
    return c;
  }
  c = in.next(r, kErrReadAtLevel);
  if (c != 0xBF) {
    report(r, kErrStrayByte);
    report(r, kErrStrayByte);
    return c;
  }
  return in.next(r, kErrReadAtLevel);
}

enum class Level { kRead, kNone, kPutBack, kFull };

// Reads a line's level number into the buffer. With `limit` >= 0, a level not above it begins
// the next record: the stream is set back to the line and its digits are taken out again.
Level read_level(Reader* r, int limit, int* level) {
  ByteStream* in = r->in;
  // The digit that the skip after the last line stopped at is taken as it is, not pushed back
  // and read again: the line begins one byte before the stream's position.
  const int pending = r->digit;
  r->digit = -1;
  const int64_t start = stream_tell(in) - (pending >= 0 ? 1 : 0);
  check_stream(r, kErrReadBeforeLevel);
  const int32_t digitsAt = r->pos;
  int value = 0;
  bool digits = false;
  int c;
  {
    Cursor bytes(r);
    c = pending >= 0 ? pending : r->ended ? kStreamEof : bytes.next(r, kErrReadAtLevel);
    if (start == 0 && c == 0xEF) c = skip_byte_order_mark(r, bytes);
    while (!ged_is_digit(c) && c != kStreamEof) {
      if (!ged_is_white(c) && c != kCtrlZ) report(r, kErrStrayByte);
      c = bytes.next(r, kErrReadAtLevel);
    }
    while (ged_is_digit(c)) {
      digits = true;
      if (!store(r, c)) return Level::kFull;
      value = value * 10 + (c - '0');
      if (value > kMaxLevel) value = kMaxLevel;
      c = bytes.next(r, kErrReadInLevel);
    }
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

// Notes the first NUL of the line at `at`: a C string cannot hold it, so the text ends there.
inline void note_nul(Reader* r, int c, int32_t at) {
  if (c == '\0' && r->nulAt < 0) r->nulAt = at;
}

// A byte that may stand between one line's end and the next line's level without a report.
inline bool between_lines(int c) { return ged_is_white(c) || c == kCtrlZ || c == '\0'; }

// Each part of a line below is read from the byte `*c` on and leaves the byte after it in `*c`;
// false when the room ran out (store), and the read then ends at once.

// The identifier from its opening '@' through its closing '@', or up to the line's end when it
// is not closed (*closed). Checks its bytes and its length.
bool read_xref(Reader* r, Cursor& in, int* c, bool* closed) {
  *closed = false;
  if (!store(r, '@')) return false;
  int count = 0;
  *c = in.next(r, kErrReadInXref);
  while (*c != kStreamEof && !ged_is_line_end(*c)) {
    note_nul(r, *c, r->pos);
    if (!store(r, *c)) return false;
    if (*c == '@') {
      *closed = true;
      *c = in.next(r, kErrReadInLine);
      return true;
    }
    ++count;
    if (ged_outside_ascii(*c)) report(r, kErrXrefChar);
    if (count > kMaxXref) report(r, kErrXrefTooLong);
    *c = in.next(r, kErrReadInLine);
  }
  return true;
}

// The tag, from the first byte after the blanks or right after the closing '@' up to white
// space or the end. Checks its bytes and its length.
bool read_tag(Reader* r, Cursor& in, int* c) {
  int count = 0;
  for (;;) {
    const bool plain = ged_is_tag_byte(*c);
    if (!plain && (*c == kStreamEof || ged_is_white(*c))) return true;
    note_nul(r, *c, r->pos);
    if (!store(r, *c)) return false;
    if (!plain) report(r, kErrTagChar);
    if (++count > kMaxTag) report(r, kErrTagTooLong);
    *c = in.next(r, kErrReadInLine);
  }
}

// The value up to the line's end (its line-end byte, or kStreamEof, is left in `*c`), stored as
// it is. The hot loop for most bytes of a file, on local copies of the byte, the counters and
// the stream's cursor. Most bytes are above CR, which settles them with one comparison.
bool read_value(Reader* r, Cursor& in, int* byte) {
  int c = *byte;
  char8_t* const buffer = r->buffer;
  int32_t pos = r->pos;
  int32_t room = r->room;
  for (;;) {
    if (__builtin_expect(c <= '\r', 0)) {
      if (c == kStreamEof || ged_is_line_end(c)) break;
      note_nul(r, c, pos);
    }
    assert(room >= 1 && pos + room <= r->size);
    buffer[pos++] = static_cast<char8_t>(c);
    if (__builtin_expect(--room < 1, 0)) break;
    const int32_t plain = in.take_plain(buffer + pos, room);
    pos += plain;
    room -= plain;
    if (__builtin_expect(room < 1, 0)) break;
    c = in.getc();
  }
  r->pos = pos;
  r->room = room;
  check_room(r);
  *byte = c;
  if (room < 1) {
    r->full = true;
    r->status = kReadTooBig;
    return false;
  }
  if (c == kStreamEof) {
    r->ended = true;
    check_stream(r, kErrReadInLine);
  }
  return true;
}

// Passes over what lies after a line's end up to the next line's first digit, which it keeps as
// r->digit; that digit, or kStreamEof.
int skip_to_digit(Reader* r, Cursor& in) {
  int c = in.next(r, kErrReadInLine);
  while (!ged_is_digit(c) && c != kStreamEof) {
    if (!between_lines(c)) report(r, kErrStrayByte);
    c = in.next(r, kErrReadInLine);
  }
  if (c != kStreamEof) r->digit = c;
  return c;
}

// Reads the rest of a line after its level, checks the identifier and the tag, and skips what
// lies between it and the next line's first digit. A record's first line that stores at most
// one byte and meets the end of the stream makes the status 0: a final bare level number is no
// record. Below the first line, such a line is a node with an empty text, and the record keeps
// its status.
void read_rest(Reader* r, bool firstLine) {
  const int32_t lineAt = r->pos;
  r->nulAt = -1;
  r->lineEndAt = -1;
  Cursor in(r);
  int c = r->ended ? kStreamEof : in.next(r, kErrReadAfterLevel);
  while (ged_is_blank(c)) {
    if (!store(r, c)) return;
    c = in.next(r, kErrReadInBlanks);
  }
  r->textAt = r->pos;
  bool closed = true;  // no identifier, or a closed one
  if (c == '@' && !read_xref(r, in, &c, &closed)) return;
  if (closed && !(read_tag(r, in, &c) && read_value(r, in, &c))) return;
  if (c != kStreamEof) {  // the line-end byte
    r->lineEndAt = r->pos;
    if (!store(r, c)) return;
  }
  if (!closed) report(r, kErrXrefUnclosed);
  if (c != kStreamEof) c = skip_to_digit(r, in);
  r->status = c == kStreamEof ? kReadLast : kReadMore;
  if (firstLine && r->pos - lineAt <= 1) r->status = kReadEnd;
  r->buffer[r->pos] = u8'\0';
}

// Makes the node of the line just read, at `level`, over its text in the buffer, whose
// line-end byte becomes its NUL; false when no node can be had. Inlined at each of its calls,
// so that the reader's members stay in registers around it.
[[gnu::always_inline]] inline bool add_node(Reader* r, int level) {
  if (r->nodesLeft == 0) {
    // Nodes are cut from runs of pool elements that grow with the record, so that a line
    // costs no allocation of its own and a small record leaves little of a run unused.
    void* run = mempool_allocate(static_cast<uint32_t>(r->nextRun) * r->stride);
    if (run == nullptr) return false;
    r->nodes = static_cast<char*>(run);
    r->nodesLeft = r->nextRun;
    if (r->nextRun < kLargestRun) r->nextRun *= 2;
  }
  auto* node = reinterpret_cast<GedNode*>(r->nodes);
  r->nodes += r->stride;
  --r->nodesLeft;
  char* text = reinterpret_cast<char*>(r->buffer) + r->textAt;
  if (r->lineEndAt >= 0) r->buffer[r->lineEndAt] = u8'\0';
  const int32_t textEnd = r->nulAt >= 0 ? r->nulAt : r->lineEndAt >= 0 ? r->lineEndAt : r->pos;
  const int32_t length = textEnd - r->textAt;
  node->text = text;
  node->firstChild = nullptr;
  node->nextSibling = nullptr;
  node->textLength = static_cast<uint16_t>(length < UINT16_MAX ? length : UINT16_MAX);
  if (r->previous == nullptr) {
    node->parent = nullptr;
    r->root = node;
  } else if (level == r->previousLevel + 1) {
    r->previous->firstChild = node;  // the previous line is the newest node: no children yet
    node->parent = r->previous;
  } else {
    // The node `previousLevel - level` parents up is the newest of its level, so the last of
    // its sibling list.
    GedNode* at = r->previous;
    for (int up = r->previousLevel - level; up > 0; --up) at = at->parent;
    at->nextSibling = node;
    node->parent = at->parent;
  }
  r->previous = node;
  r->previousLevel = level;
  return true;
}

// The first byte of [p, end) that is no usual tag byte, or `end`, eight bytes at a time:
// (w - 0x21 * ones) | w sets the top bit of every byte of w below '!' and of every byte from
// 0x80 up; a borrow can flag bytes after the first one below '!' but not before it, so the
// lowest flag is exact.
inline const unsigned char* bytes_find_not_tag_byte(const unsigned char* p,
                                                    const unsigned char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const uint64_t flags = ((w - kOnes * '!') | w) & (kOnes * 0x80);
    if (flags != 0) return p + std::countr_zero(flags) / 8;
    p += 8;
  }
  while (p < end && ged_is_tag_byte(*p)) ++p;
  return p;
}

// Copies `n` bytes of a line: a usual line's length in two overlapping moves of a fixed size
// each, rather than a call.
inline void copy_line(char8_t* to, const unsigned char* from, size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n > 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    std::memcpy(to, from, n);
  }
}

// Where the parts of a usual line lie in the stream's buffered bytes.
struct UsualRest {
  const unsigned char* text;     // the first byte after the blanks
  const unsigned char* nul;      // the first NUL of the value; nullptr: none
  const unsigned char* lineEnd;  // the line-end byte
  const unsigned char* next;     // the next line's first digit
};

// The rest of a line from `p`, the byte after its level digits, when it is the usual kind and
// [p, end) holds all of it: blanks; with `xref`, an identifier of at most 15 bytes from 0x20 to
// 0x7F closed by '@' and then a tag of 0 to 31 bytes, else a tag of 1 to 31 bytes, from '!' to
// DEL; white space after the tag; a value up to CR or LF; between this line and the next only
// white space, Ctrl-Z and NUL; the next line's first digit. The loops read such a line without
// a report. False for any other line.
[[gnu::always_inline]] inline bool scan_usual_rest(const unsigned char* p, const unsigned char* end,
                                                   bool xref, UsualRest* out) {
  while (p < end && ged_is_blank(*p)) ++p;
  out->text = p;
  bool identified = false;
  if (p < end && *p == '@') {
    if (!xref) return false;
    const unsigned char* const id = ++p;
    while (p < end && *p != '@' && !ged_outside_ascii(*p)) ++p;
    if (p == end || *p != '@' || p - id > kMaxXref) return false;
    ++p;
    identified = true;
  }
  const unsigned char* const tag = p;
  p = bytes_find_not_tag_byte(p, end);
  if ((p == tag && !identified) || p - tag > kMaxTag || p == end || !ged_is_white(*p)) {
    return false;
  }
  out->nul = nullptr;
  for (;;) {
    p = bytes_find_at_most_cr(p, end);
    if (p == end) return false;
    if (ged_is_line_end(*p)) break;
    if (*p == '\0' && out->nul == nullptr) out->nul = p;
    ++p;
  }
  out->lineEnd = p++;
  while (p < end && !ged_is_digit(*p)) {
    if (!between_lines(*p)) return false;
    ++p;
  }
  if (p == end) return false;
  out->next = p;
  return true;
}

// Takes a line that scan_usual_rest found from `from`, the stream's cursor, on: `lead`, the
// line's first digit when the skip after the last line kept it (-1: none), and the bytes from
// `from` through the line-end byte are stored, and the buffer, the reader and the stream then
// stand as read_level and read_rest leave them; true. False, with nothing taken or changed,
// when a countdown is to fail one of the line's reads or the room does not hold it.
[[gnu::always_inline]] inline bool take_usual(Reader* r, int lead, const unsigned char* from,
                                              const UsualRest& rest) {
  // Byte by byte, the line takes every byte up to and with the next line's first digit, and
  // after a kept digit the byte after the level digits twice (pushed back after the level and
  // read again).
  const int32_t head = lead >= 0 ? 1 : 0;
  const int reads = static_cast<int>(rest.next - from) + 1 + head;
  if (reads > platform_calls_passing(PlatformOp::ReadByte)) return false;
  const int32_t stored = static_cast<int32_t>(rest.lineEnd - from) + 1 + head;
  if (stored > r->room - 1) return false;
  char8_t* const to = r->buffer + r->pos;
  if (lead >= 0) to[0] = static_cast<char8_t>(lead);
  copy_line(to + head, from, static_cast<size_t>(stored - head));
  r->textAt = r->pos + head + static_cast<int32_t>(rest.text - from);
  r->nulAt = rest.nul != nullptr ? r->pos + head + static_cast<int32_t>(rest.nul - from) : -1;
  r->lineEndAt = r->pos + stored - 1;
  r->pos += stored;
  r->room -= stored;
  check_room(r);
  assert(r->room >= 1);  // the NUL after the line lands on a byte still free
  r->buffer[r->pos] = u8'\0';
  r->digit = *rest.next;
  r->in->cur = const_cast<unsigned char*>(rest.next) + 1;
  platform_count_calls(PlatformOp::ReadByte, reads);
  r->status = kReadMore;
  return true;
}

// The level of the next record's first line, read from the buffered bytes and put back as
// read_level does: its `digits` digits (the kept first one and those up to `after`, the byte
// after them) are read and stored, the stream is set back to the line, and the digits are
// taken out again. False, with nothing taken or changed, when the byte after them is not
// buffered, a countdown is to fail one of the reads or the room does not hold the digits.
bool put_back_level(Reader* r, const unsigned char* after, int digits) {
  ByteStream* in = r->in;
  if (after == in->end || digits > platform_calls_passing(PlatformOp::ReadByte) ||
      digits > r->room - 1) {
    return false;
  }
  const int64_t start = stream_tell(in) - 1;
  char8_t* const to = r->buffer + r->pos;
  to[0] = static_cast<char8_t>(r->digit);
  std::memcpy(to + 1, in->cur, static_cast<size_t>(digits - 1));
  r->digit = -1;
  platform_count_calls(PlatformOp::ReadByte, digits);
  in->cur = const_cast<unsigned char*>(after);  // the byte after the digits, pushed back
  in->eof = false;
  r->room -= digits;  // as the stores of the digits leave it while the stream is set back
  if (stream_seek(in, start) != 0) check_stream(r, kErrReadPutBack);
  r->room += digits;
  r->status = kReadMore;
  return true;
}

enum class Usual { kLine, kNextRecord, kNo };

// A line below the record's first read straight from the stream's buffered bytes, when it is
// the usual kind and they hold all of it: the fast paths on, no stream error and no countdown
// failing one of its bytes; a level of at most four digits at most one above `lastKept` (so no
// dropped line); no identifier; the rest as scan_usual_rest takes it; room for every byte. The
// buffer, the reader and the stream then stand as read_level and read_rest leave them; kLine.
// A level not above `limit` begins the next record: its digits are put back as read_level puts
// them back (put_back_level); kNextRecord. kNo, with nothing taken or changed, for any other
// line.
Usual read_usual_line(Reader* r, int limit, int lastKept, int* level) {
  ByteStream* in = r->in;
  if (!platform_fast_paths() || r->digit < 0 || r->ended || stream_error(in)) return Usual::kNo;
  const unsigned char* p = in->cur;
  const unsigned char* const end = in->end;
  int value = r->digit - '0';
  int digits = 1;
  while (p < end && ged_is_digit(*p)) {
    if (++digits > 4) return Usual::kNo;
    value = value * 10 + (*p++ - '0');
  }
  if (value <= limit) return put_back_level(r, p, digits) ? Usual::kNextRecord : Usual::kNo;
  if (value > lastKept + 1) return Usual::kNo;
  UsualRest rest;
  if (!scan_usual_rest(p, end, false, &rest) || !take_usual(r, r->digit, in->cur, rest)) {
    return Usual::kNo;
  }
  *level = value;
  return Usual::kLine;
}

// A record's first line after its level, read straight from the stream's buffered bytes when
// it is the usual kind (an identifier allowed) and they hold all of it, as read_rest reads it;
// false, with nothing taken or changed, for any other line.
bool read_usual_first_rest(Reader* r) {
  ByteStream* in = r->in;
  if (!platform_fast_paths() || r->ended || stream_error(in)) return false;
  UsualRest rest;
  return scan_usual_rest(in->cur, in->end, true, &rest) && take_usual(r, -1, in->cur, rest);
}

// A record's first level read straight from the stream's buffered bytes, as read_level reads
// it, when it stands right at the stream's position, has at most four digits and the byte
// after them is buffered too (and pushed back); false, with nothing taken or changed, for any
// other start, when a countdown is to fail one of the reads or the room does not hold it.
bool read_usual_first_level(Reader* r, int* level) {
  ByteStream* in = r->in;
  if (!platform_fast_paths() || r->digit >= 0 || r->ended || stream_error(in)) return false;
  const unsigned char* const from = in->cur;
  const unsigned char* const end = in->end;
  const unsigned char* p = from;
  int value = 0;
  while (p < end && ged_is_digit(*p)) {
    if (p - from == 4) return false;
    value = value * 10 + (*p++ - '0');
  }
  const auto digits = static_cast<int32_t>(p - from);
  if (digits == 0 || p == end || digits + 1 > platform_calls_passing(PlatformOp::ReadByte) ||
      digits > r->room - 1) {
    return false;
  }
  std::memcpy(r->buffer + r->pos, from, static_cast<size_t>(digits));
  r->pos += digits;
  r->room -= digits;
  check_room(r);
  in->cur = const_cast<unsigned char*>(p);  // the byte after the digits, pushed back
  in->eof = false;
  platform_count_calls(PlatformOp::ReadByte, digits + 1);
  r->status = kReadMore;
  *level = value;
  return true;
}

// Reads one record's lines into the buffer and its tree over them; the status. Lines whose
// level jumps by more than one are read (and checked) and then overwritten, with the lines
// below them. *noNode tells that a node could not be had.
int16_t read_lines(Reader* r, bool* noNode) {
  int first = 0;
  Level got = read_usual_first_level(r, &first) ? Level::kRead : read_level(r, -1, &first);
  if (got == Level::kFull) return kReadTooBig;
  if (got == Level::kNone) return kReadEnd;
  if (!read_usual_first_rest(r)) read_rest(r, true);
  if (r->full) return kReadTooBig;
  if (!add_node(r, first)) {
    *noNode = true;
    return kReadTooBig;
  }
  int lastKept = first;
  while (r->status != kReadLast) {
    const int32_t lineAt = r->pos;
    int level = 0;
    const Usual usual = read_usual_line(r, first, lastKept, &level);
    if (usual == Usual::kNextRecord) break;
    if (usual == Usual::kLine) {
      if (!add_node(r, level)) {
        *noNode = true;
        return kReadTooBig;
      }
      lastKept = level;
      continue;
    }
    got = read_level(r, first, &level);
    if (got == Level::kFull) return kReadTooBig;
    if (got != Level::kRead) break;
    read_rest(r, false);
    if (r->full) return kReadTooBig;
    if (level > lastKept + 1) {
      r->pos = lineAt;  // the room its bytes took is not given back
      continue;
    }
    if (!add_node(r, level)) {
      *noNode = true;
      return kReadTooBig;
    }
    lastKept = level;
  }
  r->buffer[r->pos] = u8'\0';
  return r->status;
}

// The read behind both entry points; none without reporting 304. *overflowed tells whether
// the record did not fit; *ioAt where it met a stream error (-1: none), for the next attempt.
GedNode* read_record(ByteStream* in, int16_t* status, int32_t size, int32_t quietBelow,
                     bool* overflowed, int32_t* ioAt) {
  *overflowed = false;
  *status = kReadTooBig;
  MemPool* pool = mempool_current();
  if (in == nullptr || size <= 0 || pool == nullptr) return nullptr;
  auto* buffer = static_cast<char*>(mempool_allocate(static_cast<uint32_t>(size)));
  if (buffer == nullptr) return nullptr;
  Reader r{};
  r.in = in;
  r.buffer = reinterpret_cast<char8_t*>(buffer);
  r.size = size;
  r.room = size;
  r.quietBelow = quietBelow;
  r.ioQuietAt = *ioAt;
  r.ioMetAt = -1;
  r.status = -1;
  r.digit = -1;
  r.nextRun = kFirstRun;
  // Each node takes one element of the pool, and never less than a whole, aligned node.
  size_t stride = pool->elementSize < sizeof(GedNode) ? sizeof(GedNode) : pool->elementSize;
  r.stride =
      static_cast<uint32_t>((stride + alignof(GedNode) - 1) / alignof(GedNode) * alignof(GedNode));
  bool noNode = false;
  int16_t got = read_lines(&r, &noNode);
  *ioAt = r.ioMetAt;
  if (got == kReadTooBig) {
    *overflowed = r.full && !noNode;
    return nullptr;
  }
  *status = got;
  if (got == kReadEnd) {
    // Nothing read (or only a final bare level number): one node with an empty text.
    buffer[r.pos] = '\0';
    GedNode* empty = gednode_create(buffer + r.pos, nullptr, nullptr);
    if (empty == nullptr) *status = kReadTooBig;
    return empty;
  }
  return r.root;
}

}  // namespace

ByteStream* gedcom_reading() { return g_reading; }

GedNode* gedcom_read_record(ByteStream* in, int16_t* status, int32_t size) {
  int16_t ignored = 0;
  if (status == nullptr) status = &ignored;
  bool overflowed = false;
  int32_t ioAt = -1;
  Reading reading(in);
  GedNode* root = read_record(in, status, size, 0, &overflowed, &ioAt);
  if (root == nullptr) ged_report_error(kErrRecordRead, nullptr);
  return root;
}

GedNode* gedcom_read_record_growing(ByteStream* in, int16_t* status, int32_t firstSize) {
  int16_t ignored = 0;
  if (status == nullptr) status = &ignored;
  int32_t size = firstSize < kSmallestGrowingSize ? kSmallestGrowingSize : firstSize;
  int32_t quietBelow = 0;
  int32_t ioAt = -1;
  const int64_t start = in != nullptr ? stream_tell(in) : 0;
  Reading reading(in);
  for (;;) {
    bool overflowed = false;
    const MemMark mark = mempool_mark();
    GedNode* root = read_record(in, status, size, quietBelow, &overflowed, &ioAt);
    if (root != nullptr) return root;
    if (!overflowed || size == INT32_MAX) break;
    mempool_release_to(mark);  // the attempt's buffer and nodes: the next one needs twice the room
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
