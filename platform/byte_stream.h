// platform/byte_stream.h
// A buffered byte stream over a file (or over bytes in memory), the only way the library reads
// GEDCOM input and writes "flat.out". The position is kept in memory: reading a byte, pushing
// it back and asking the position cost no system call. A stream read from a file keeps the
// last blocks it read (up to 32 blocks of 32 KiB), so the seeks of the record fetches, which go
// back and forth between a few regions of the file, are mostly served without a system call.
// Streams opened for writing are flushed when the process exits, so a run that ends through a
// fatal error keeps every line written before it. A write stream whose write, flush or close has
// failed writes nothing more: the first failure stands, with the system's reason.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/fault.h"

inline constexpr int kStreamEof = -1;

struct StreamBlocks;  // the blocks a stream read from a file keeps

struct ByteStream {
  unsigned char* data;   // start of the current block or buffer
  unsigned char* cur;    // next byte to read or to fill
  unsigned char* end;    // end of the buffered bytes (reading); equals data when writing
  unsigned char* limit;  // end of the buffer (writing)
  int64_t dataPos;       // file position of data[0]
  int fd;                // -1 for a stream over memory
  bool writing;
  bool error;            // the error indicator: set by a failed read, write or seek
  bool eof;              // set when a read found the end of the stream
  int errorNumber;       // errno of a write stream's first failed write, flush or close; 0
  size_t capacity;       // bytes the write buffer holds
  StreamBlocks* blocks;  // a read stream's kept blocks; none for bytes in memory and writing
  ByteStream* nextOpen;  // chain of open streams, for the flush at exit
};

// Opening and closing
// Opens `path` with the mode "rb" or "wb" ("wb" creates or empties the file); nullptr on
// failure, also for a directory, for "rb" of anything but a regular file (never waiting for a
// FIFO's writer), or an unknown mode.
ByteStream* stream_open(const char* path, const char* mode);
// A read stream over `path` that keeps one block in place of 32, for reading a file once from
// a place on (the diagnostics read lines again so): little memory, no cache for seeks.
ByteStream* stream_open_once(const char* path);
// The blocks a read stream keeps (stream_open) and the fewest it may be opened with.
inline constexpr int kStreamBlocks = 32;
inline constexpr int kStreamFewestBlocks = 1;
// A read stream over the `count` files of `paths`, one after the other, as one run of bytes:
// positions count on from the end of one file into the next (each file's length taken when it is
// opened), so a line may run across the seam. It keeps `blocks` blocks (kStreamFewestBlocks to
// kStreamBlocks): fewer suit a stream read onward with short steps back, and touch no more
// memory than they hold. One file of kStreamBlocks gives stream_open(path, "rb"). nullptr when
// any file cannot be opened.
ByteStream* stream_open_files(const char* const* paths, int count, int blocks = kStreamBlocks);
// Which file of a stream holds position `pos`: its index among the paths it was opened with (0
// for a stream over one file or over bytes), with `*offset` set to `pos` counted from that file's
// start. A position past the end is counted in the last file.
int stream_file_at(const ByteStream* s, int64_t pos, int64_t* offset);
// The first file of a read stream that is now shorter than when the stream was opened (its index
// as stream_file_at gives it), with its length now in `*length`; -1 when none has shrunk, or for
// a stream over bytes.
int stream_file_shrunk(const ByteStream* s, int64_t* length);
// A write stream over the open descriptor `fd` (a spool of platform/process.h), which it
// closes with the stream; nullptr when its buffer cannot be had.
ByteStream* stream_open_writer(int fd);
// Where file `file` (an index among the paths a stream was opened with) starts in the stream:
// 0 for the first file, for a stream over one file and over bytes.
int64_t stream_file_start(const ByteStream* s, int file);
// A read stream over a copy of `size` bytes; never fails for lack of a file.
ByteStream* stream_open_bytes(const void* bytes, size_t size);
// Called when a stream cannot have the memory for its buffer or blocks (all of it comes from
// platform_alloc), before the open gives nullptr, so that a lack of memory is not taken for a
// file that cannot be opened. None by default.
void stream_set_memory_hook(void (*hook)());
// Flushes, closes and frees the stream; 0, or kStreamEof when the flush or the close failed.
int stream_close(ByteStream* s);

// Reading
int stream_refill(ByteStream* s);
// The next byte (0 to 255), or kStreamEof at the end of the stream or on a read error.
inline int stream_getc(ByteStream* s);
// Passes over the buffered bytes above CR that follow, so that the next stream_getc returns the
// first byte not passed over; each byte passed over counts as a read (PlatformOp::ReadByte),
// and a countdown stops the run before the byte that is to fail. Nothing while the fast paths
// are off.
inline void stream_skip_plain(ByteStream* s);
// The first byte of [p, end) that is at most CR, or `end`: the end of a run of plain bytes, eight
// bytes at a time.
inline const unsigned char* bytes_find_at_most_cr(const unsigned char* p,
                                                  const unsigned char* end);
// The line ends (CR or LF) of a buffer found from left to right, 64 bytes at a time: each call
// of first_from gives the first line end at or after a place that is never before the place of
// the call before, from the bits of the block it last looked at while the place is inside it;
// `end` where the buffer holds none. For runs of short lines, where a search per line would
// cost a mispredicted branch per line.
class LineEnds {
 public:
  LineEnds(const unsigned char* from, const unsigned char* end);
  inline const unsigned char* first_from(const unsigned char* q);

 private:
  static inline uint64_t bits_of(const unsigned char* block);
  const unsigned char* block_;  // the first of the 64 bytes that bits_ describes
  const unsigned char* end_;
  uint64_t bits_;  // bit i: block_[i] is a line end
};
// Pushes back `c`, the byte just read, so that the next stream_getc returns it again: the
// position moves back by one and the bytes stay as they are. Returns `c`; kStreamEof, with
// nothing changed, when `c` is not the byte before the position in the buffer (another byte,
// kStreamEof, a second push-back at the start of the buffer, nothing read since a seek or a
// refill began a new buffer) and for a write stream.
int stream_ungetc(ByteStream* s, int c);

// Position
// The position of the next byte to read or write, counted from the start of the file.
inline int64_t stream_tell(const ByteStream* s) { return s->dataPos + (s->cur - s->data); }
// Moves to `pos` from the start; clears the end-of-stream indicator. 0, or -1 on failure.
int stream_seek(ByteStream* s, int64_t pos);
// The length of the file (or of the bytes); -1 when it cannot be had.
int64_t stream_length(ByteStream* s);

// Indicators
inline bool stream_error(const ByteStream* s) { return s->error; }
inline bool stream_eof(const ByteStream* s) { return s->eof; }
inline void stream_clear_error(ByteStream* s) { s->error = false; s->eof = false; }

// Writing
// Writes `size` bytes; the number taken (less than `size` only after a write error; once the
// error indicator is set nothing more is taken or written).
size_t stream_write(ByteStream* s, const void* bytes, size_t size);
// printf-style formatted writing; the number of bytes written, or -1 on failure.
int stream_printf(ByteStream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the buffered bytes to the file; 0, or kStreamEof on failure (and at once, without a
// write, after an earlier one). After a failure stream_tell counts the bytes that reached the file.
int stream_flush(ByteStream* s);
// The system's reason (an errno value) for a write stream's first failure; 0 while none.
inline int stream_error_number(const ByteStream* s) { return s->errorNumber; }
// Cuts a write stream's file to its first `length` bytes and drops what is buffered; 0, or -1
// (a device such as /dev/full cannot be cut).
int stream_cut(ByteStream* s, int64_t length);

inline int stream_getc(ByteStream* s) {
  if (platform_fault(PlatformOp::ReadByte)) {
    s->error = true;
    return kStreamEof;
  }
  if (__builtin_expect(s->cur < s->end, 1)) return *s->cur++;
  return stream_refill(s);
}

// (w - 14 * ones) & ~w sets the top bit of every byte of w below 14 (CR is 13), never of one
// from 0x80 up; a borrow can flag bytes above the first one below 14 but not before it, so the
// lowest flag is exact.
inline const unsigned char* bytes_find_at_most_cr(const unsigned char* p,
                                                  const unsigned char* end) {
  static_assert(std::endian::native == std::endian::little, "words are read low byte first");
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions: a byte is at most CR
  // where the smaller of it and CR is itself.
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto below = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, cr), v)));
    if (below != 0) return p + std::countr_zero(below);
    p += 16;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101u;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const uint64_t below = (w - kOnes * ('\r' + 1)) & ~w & (kOnes * 0x80);
    if (below != 0) return p + std::countr_zero(below) / 8;
    p += 8;
  }
  while (p < end && *p > '\r') ++p;
  return p;
}

inline uint64_t LineEnds::bits_of(const unsigned char* block) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ends))) << (16 * i);
  }
  return bits;
#else
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    if (block[i] == '\n' || block[i] == '\r') bits |= uint64_t{1} << i;
  }
  return bits;
#endif
}

inline LineEnds::LineEnds(const unsigned char* from, const unsigned char* end)
    : block_(from), end_(end), bits_(end - from >= 64 ? bits_of(from) : 0) {}

inline const unsigned char* LineEnds::first_from(const unsigned char* q) {
  for (;;) {
    if (end_ - block_ < 64) {  // the last bytes, one at a time
      if (q < block_) q = block_;
      while (q < end_ && *q != '\n' && *q != '\r') ++q;
      return q;
    }
    if (q >= block_ + 64) {
      block_ = q;
      if (end_ - block_ >= 64) bits_ = bits_of(block_);
      continue;
    }
    // Bytes between q and block_, if any, were passed over with no line end among them.
    const uint64_t from = q > block_ ? bits_ & (~uint64_t{0} << (q - block_)) : bits_;
    if (from != 0) return block_ + std::countr_zero(from);
    block_ += 64;
    if (end_ - block_ >= 64) bits_ = bits_of(block_);
  }
}

inline void stream_skip_plain(ByteStream* s) {
  if (!platform_fast_paths()) return;
  const unsigned char* stop = bytes_find_at_most_cr(s->cur, s->end);
  const int passing = platform_calls_passing(PlatformOp::ReadByte);
  if (__builtin_expect(stop - s->cur > passing, 0)) stop = s->cur + passing;
  platform_count_calls(PlatformOp::ReadByte, static_cast<int>(stop - s->cur));
  s->cur = const_cast<unsigned char*>(stop);
}
