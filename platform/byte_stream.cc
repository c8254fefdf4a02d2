#include "platform/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/free_memory.h"

// Design note.
// 1. stream_tell is dataPos + (cur - data) in every state: after reading, after a push-back,
//    after a seek (data = cur = end, dataPos the target) and at the end of the stream.
// 2. A read stream over a file reads aligned blocks of kBlockSize bytes into one of kBlocks
//    slots; a refill finds the block that holds stream_tell among the slots, or reads it into
//    the slot used longest ago. Until its first refill a stream holds no block (data is null).
// 3. Bytes in memory are one buffer that holds them all; there is nothing to refill.
// 4. A push-back only moves cur back over the byte just read, which still stands before it:
//    no stream writes into its buffer when reading, so a kept block always holds the file's
//    bytes and no two streams share a byte.
// 5. A stream over several files reads them as one run of bytes: file i holds the positions from
//    parts[i].start (its length, as it was when opened, up to the next file's start), so a block
//    may hold the end of one file and the start of the next, and a seek or a push-back goes back
//    across the seam as anywhere else. A stream over one file has no parts and reads `fd` alone.
// 6. A write stream gives up its buffered bytes when their write fails, and dataPos then counts
//    the bytes that reached the file. The first failure sets the error indicator and keeps its
//    errno; from then on nothing is written, not even by the flush at exit, so the file ends
//    where the failure left it and its owner can cut it back to a whole line.
// 7. Every piece of memory a stream holds comes from platform_alloc, where the fault countdowns
//    reach it.

struct StreamBlocks {
  struct Slot {
    int64_t pos;       // file position of the slot's first byte; -1 when empty
    size_t length;     // bytes read into it (less than kBlockSize at the end of the file)
    uint64_t lastUse;
    unsigned char* bytes;
  };
  struct Part {
    int fd;
    int64_t start;  // stream position of the file's first byte
  };
  static constexpr size_t kBlockSize = 32 * 1024;
  static constexpr int kBlocks = kStreamBlocks;
  Slot slots[kBlocks];
  unsigned char* memory;  // the kept slots' bytes, one piece: what is not read into stays untouched
  uint64_t clock;
  Part* parts;     // the files of a stream over several, in order; none for one file
  int partCount;
  int64_t length;  // the bytes of all the parts
};

namespace {

constexpr size_t kWriteBuffer = 64 * 1024;

ByteStream* g_openStreams = nullptr;
bool g_exitFlushRegistered = false;
void (*g_memoryHook)() = nullptr;

void flush_all_at_exit() {
  for (ByteStream* s = g_openStreams; s != nullptr; s = s->nextOpen) {
    if (s->writing) stream_flush(s);
  }
}

void* alloc_zeroed(size_t size) {
  void* p = platform_alloc(size);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void free_blocks(StreamBlocks* blocks) {
  if (blocks == nullptr) return;
  platform_free(blocks->memory);
  platform_free(blocks->parts);
  platform_free(blocks);
}

// Blocks with room in the first `kept` slots; the others stay empty and unused.
StreamBlocks* make_blocks(int kept) {
  auto* blocks = static_cast<StreamBlocks*>(alloc_zeroed(sizeof(StreamBlocks)));
  if (blocks == nullptr) return nullptr;
  blocks->memory = static_cast<unsigned char*>(
      platform_alloc(static_cast<size_t>(kept) * StreamBlocks::kBlockSize));
  if (blocks->memory == nullptr) {
    free_blocks(blocks);
    return nullptr;
  }
  for (auto& slot : blocks->slots) {
    slot.pos = -1;
    const auto at = static_cast<size_t>(&slot - blocks->slots);
    if (at < static_cast<size_t>(kept)) slot.bytes = blocks->memory + at * StreamBlocks::kBlockSize;
  }
  return blocks;
}

// A stream with its buffer (writing), its blocks (reading a file: `kept` of them) or its bytes
// (`memory`).
ByteStream* make_stream(int fd, bool writing, size_t memory, int kept = StreamBlocks::kBlocks) {
  auto* s = static_cast<ByteStream*>(alloc_zeroed(sizeof(ByteStream)));
  if (s == nullptr) {
    if (g_memoryHook != nullptr) g_memoryHook();
    return nullptr;
  }
  s->fd = fd;
  s->writing = writing;
  if (writing) {
    s->capacity = kWriteBuffer;
    s->data = static_cast<unsigned char*>(platform_alloc(kWriteBuffer));
  } else if (fd >= 0) {
    s->blocks = make_blocks(kept);  // no block read yet: data stays null
  } else {
    s->data = static_cast<unsigned char*>(platform_alloc(memory > 0 ? memory : 1));
  }
  if (writing || fd < 0 ? s->data == nullptr : s->blocks == nullptr) {
    free_blocks(s->blocks);
    platform_free(s);
    if (g_memoryHook != nullptr) g_memoryHook();
    return nullptr;
  }
  s->cur = s->end = s->data;
  s->limit = writing ? s->data + kWriteBuffer : s->data;
  s->nextOpen = g_openStreams;
  g_openStreams = s;
  if (writing && !g_exitFlushRegistered) {
    g_exitFlushRegistered = true;
    std::atexit(flush_all_at_exit);
  }
  return s;
}

void forget_stream(ByteStream* s) {
  for (ByteStream** p = &g_openStreams; *p != nullptr; p = &(*p)->nextOpen) {
    if (*p == s) {
      *p = s->nextOpen;
      return;
    }
  }
}

// The bytes written before the end or a failure, whose reason is noted.
size_t write_all(int fd, const unsigned char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      platform_note_error(n < 0 ? errno : ENOSPC);
      return done;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// The first failure of a write stream stands: later ones keep its reason.
void fail_write(ByteStream* s) {
  s->error = true;
  if (s->errorNumber == 0) s->errorNumber = platform_last_error() != 0 ? platform_last_error() : EIO;
}

// pread at stream position `pos`, from the part that holds it and no further than its end.
ssize_t read_at(const ByteStream* s, unsigned char* to, size_t size, int64_t pos) {
  const StreamBlocks* blocks = s->blocks;
  if (blocks->partCount == 0) return ::pread(s->fd, to, size, pos);
  int i = blocks->partCount - 1;
  while (i > 0 && blocks->parts[i].start > pos) --i;
  if (i + 1 < blocks->partCount) {
    size = std::min<size_t>(size, static_cast<size_t>(blocks->parts[i + 1].start - pos));
  }
  return ::pread(blocks->parts[i].fd, to, size, pos - blocks->parts[i].start);
}

// The slot holding the block that starts at `blockPos`, read from the file when no slot holds
// it; none after a read error.
StreamBlocks::Slot* block_at(ByteStream* s, int64_t blockPos) {
  StreamBlocks* blocks = s->blocks;
  StreamBlocks::Slot* victim = &blocks->slots[0];
  for (auto& slot : blocks->slots) {
    if (slot.bytes == nullptr) continue;
    if (slot.pos == blockPos) {
      slot.lastUse = ++blocks->clock;
      return &slot;
    }
    if (slot.lastUse < victim->lastUse) victim = &slot;
  }
  size_t done = 0;
  while (done < StreamBlocks::kBlockSize) {
    ssize_t n = read_at(s, victim->bytes + done, StreamBlocks::kBlockSize - done,
                        blockPos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform_note_error(errno);
      victim->pos = -1;
      return nullptr;
    }
    if (n == 0) break;  // the end of the last file (or of one cut short since it was opened)
    done += static_cast<size_t>(n);
  }
  victim->pos = blockPos;
  victim->length = done;
  victim->lastUse = ++blocks->clock;
  return victim;
}

// The descriptor of `path` opened for reading or writing, and its length; -1 on failure, with
// the reason noted. A file read must be a regular one: a FIFO or a device gives its bytes once,
// or never ends. The open does not wait for a FIFO's writer (O_NONBLOCK, which a regular file's
// reads ignore); anything else is closed again, with EISDIR for a directory and EINVAL for the
// other kinds.
int open_file(const char* path, bool writing, int64_t* length) {
  int flags = writing ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_RDONLY | O_NONBLOCK);
  int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    platform_note_error(errno);
    return -1;
  }
  struct stat st;
  bool statted = ::fstat(fd, &st) == 0;
  if (!statted || S_ISDIR(st.st_mode) || (!writing && !S_ISREG(st.st_mode))) {
    platform_note_error(!statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return -1;
  }
  *length = st.st_size;
  return fd;
}

// A read stream over the file `path` with `kept` blocks, once the fault door has let it open.
ByteStream* open_reading(const char* path, int kept) {
  int64_t length = 0;
  int fd = open_file(path, false, &length);
  if (fd < 0) return nullptr;
  ByteStream* s = make_stream(fd, false, 0, kept);
  if (s == nullptr) {
    ::close(fd);
  } else {
    s->blocks->length = length;
  }
  return s;
}

}  // namespace

ByteStream* stream_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  if (platform_fault(PlatformOp::Open)) return nullptr;
  bool writing;
  if (std::strcmp(mode, "rb") == 0) {
    writing = false;
  } else if (std::strcmp(mode, "wb") == 0) {
    writing = true;
  } else {
    return nullptr;
  }
  if (writing) {
    int64_t length = 0;
    // The stream is made before its file is opened: a stream that cannot be had leaves no file
    // created or emptied.
    ByteStream* s = make_stream(-1, true, 0);
    if (s == nullptr) return nullptr;
    s->fd = open_file(path, true, &length);
    if (s->fd < 0) {
      forget_stream(s);
      platform_free(s->data);
      platform_free(s);
      return nullptr;
    }
    return s;
  }
  return open_reading(path, StreamBlocks::kBlocks);
}

ByteStream* stream_open_writer(int fd) {
  if (fd < 0) return nullptr;
  ByteStream* s = make_stream(fd, true, 0);
  if (s == nullptr) ::close(fd);
  return s;
}

ByteStream* stream_open_once(const char* path) {
  if (path == nullptr || platform_fault(PlatformOp::Open)) return nullptr;
  return open_reading(path, kStreamFewestBlocks);
}

ByteStream* stream_open_files(const char* const* paths, int count, int blocks) {
  if (paths == nullptr || count < 1 || blocks < kStreamFewestBlocks || blocks > kStreamBlocks) {
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    if (paths[i] == nullptr) return nullptr;
  }
  if (count == 1) {
    return platform_fault(PlatformOp::Open) ? nullptr : open_reading(paths[0], blocks);
  }
  auto* parts = static_cast<StreamBlocks::Part*>(
      alloc_zeroed(static_cast<size_t>(count) * sizeof(StreamBlocks::Part)));
  if (parts == nullptr) {
    if (g_memoryHook != nullptr) g_memoryHook();
    return nullptr;
  }
  int64_t start = 0;
  int opened = 0;
  for (; opened < count; ++opened) {
    int64_t length = 0;
    int fd = platform_fault(PlatformOp::Open) ? -1 : open_file(paths[opened], false, &length);
    if (fd < 0) break;
    parts[opened] = {fd, start};
    start += length;
  }
  ByteStream* s = opened == count ? make_stream(parts[0].fd, false, 0, blocks) : nullptr;
  if (s == nullptr) {
    for (int i = 0; i < opened; ++i) ::close(parts[i].fd);
    platform_free(parts);
    return nullptr;
  }
  s->blocks->parts = parts;
  s->blocks->partCount = count;
  s->blocks->length = start;
  return s;
}

int stream_file_at(const ByteStream* s, int64_t pos, int64_t* offset) {
  const StreamBlocks* blocks = s->blocks;
  int i = blocks != nullptr ? blocks->partCount - 1 : -1;
  while (i > 0 && blocks->parts[i].start > pos) --i;
  *offset = i > 0 ? pos - blocks->parts[i].start : pos;
  return i > 0 ? i : 0;
}

int stream_file_shrunk(const ByteStream* s, int64_t* length) {
  const StreamBlocks* blocks = s != nullptr ? s->blocks : nullptr;
  if (blocks == nullptr || s->fd < 0) return -1;
  const int count = blocks->partCount > 0 ? blocks->partCount : 1;
  for (int i = 0; i < count; ++i) {
    const int fd = blocks->partCount > 0 ? blocks->parts[i].fd : s->fd;
    const int64_t start = blocks->partCount > 0 ? blocks->parts[i].start : 0;
    const int64_t end = i + 1 < count ? blocks->parts[i + 1].start : blocks->length;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size < end - start) {
      *length = st.st_size;
      return i;
    }
  }
  return -1;
}

int64_t stream_file_start(const ByteStream* s, int file) {
  const StreamBlocks* blocks = s->blocks;
  if (blocks == nullptr || file <= 0 || file >= blocks->partCount) return 0;
  return blocks->parts[file].start;
}

ByteStream* stream_open_bytes(const void* bytes, size_t size) {
  ByteStream* s = make_stream(-1, false, size);
  if (s == nullptr) return nullptr;
  if (size > 0) std::memcpy(s->data, bytes, size);
  s->end = s->data + size;
  return s;
}

void stream_set_memory_hook(void (*hook)()) { g_memoryHook = hook; }

int stream_close(ByteStream* s) {
  if (s == nullptr) return kStreamEof;
  int result = 0;
  if (s->writing && stream_flush(s) != 0) result = kStreamEof;
  if (s->fd >= 0) {
    bool fault = platform_fault(PlatformOp::Close);
    bool closed = ::close(s->fd) == 0;
    if (!closed && !fault) platform_note_error(errno);
    if (!closed || fault) {
      result = kStreamEof;
      if (s->writing) fail_write(s);
    }
  }
  const int reason = s->errorNumber;
  forget_stream(s);
  if (s->blocks != nullptr) {
    for (int i = 1; i < s->blocks->partCount; ++i) {
      if (::close(s->blocks->parts[i].fd) != 0) result = kStreamEof;
    }
    free_blocks(s->blocks);
  } else {
    platform_free(s->data);
  }
  platform_free(s);
  if (reason != 0) platform_note_error(reason);  // the first failure is the one to tell
  return result;
}

int stream_refill(ByteStream* s) {
  if (s->writing) {
    s->error = true;
    return kStreamEof;
  }
  if (s->blocks == nullptr) {  // bytes in memory are all in the buffer
    s->eof = true;
    return kStreamEof;
  }
  int64_t pos = stream_tell(s);
  int64_t blockPos = pos - pos % static_cast<int64_t>(StreamBlocks::kBlockSize);
  StreamBlocks::Slot* slot = block_at(s, blockPos);
  if (slot == nullptr) {
    s->error = true;
    return kStreamEof;
  }
  size_t offset = static_cast<size_t>(pos - blockPos);
  if (offset >= slot->length) {
    // At (or, after a seek, beyond) the end of the file: the position stays where it is.
    s->eof = true;
    return kStreamEof;
  }
  s->data = slot->bytes;
  s->dataPos = blockPos;
  s->end = slot->bytes + slot->length;
  s->cur = slot->bytes + offset;
  return *s->cur++;
}

int stream_ungetc(ByteStream* s, int c) {
  if (c == kStreamEof || s->writing || s->cur == s->data || s->cur[-1] != c) return kStreamEof;
  --s->cur;
  s->eof = false;
  return c;
}

int stream_seek(ByteStream* s, int64_t pos) {
  if (platform_fault(PlatformOp::Seek) || pos < 0) {
    s->error = true;
    return -1;
  }
  if (s->writing) {
    if (stream_flush(s) != 0) return -1;
    if (::lseek(s->fd, pos, SEEK_SET) < 0) {
      s->error = true;
      return -1;
    }
    s->dataPos = pos;
    s->eof = false;
    return 0;
  }
  s->eof = false;
  if (pos >= s->dataPos && pos <= s->dataPos + (s->end - s->data)) {
    s->cur = s->data + (pos - s->dataPos);
    return 0;
  }
  if (s->blocks == nullptr) {
    // Past the end of bytes in memory: the next read finds the end.
    s->cur = s->end;
    return 0;
  }
  // The next read finds the block that holds the position.
  s->dataPos = pos;
  s->cur = s->end = s->data;
  return 0;
}

int64_t stream_length(ByteStream* s) {
  if (s->fd < 0) return s->dataPos + (s->end - s->data);
  if (s->blocks != nullptr && s->blocks->partCount > 0) return s->blocks->length;
  struct stat st;
  if (::fstat(s->fd, &st) != 0) return -1;
  int64_t length = st.st_size;
  if (s->writing) length = std::max<int64_t>(length, stream_tell(s));
  return length;
}

size_t stream_write(ByteStream* s, const void* bytes, size_t size) {
  if (!s->writing) {
    s->error = true;
    return 0;
  }
  if (s->error) return 0;
  const auto* from = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  while (done < size) {
    if (s->cur == s->limit && stream_flush(s) != 0) return done;
    size_t room = static_cast<size_t>(s->limit - s->cur);
    size_t take = size - done < room ? size - done : room;
    std::memcpy(s->cur, from + done, take);
    s->cur += take;
    done += take;
  }
  return done;
}

int stream_printf(ByteStream* s, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof small) {
    return stream_write(s, small, static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
  }
  char* big = static_cast<char*>(platform_alloc(static_cast<size_t>(n) + 1));
  if (big == nullptr) return -1;
  va_start(args, format);
  std::vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  size_t written = stream_write(s, big, static_cast<size_t>(n));
  platform_free(big);
  return written == static_cast<size_t>(n) ? n : -1;
}

int stream_flush(ByteStream* s) {
  if (!s->writing) return 0;
  if (s->error) return kStreamEof;
  if (platform_fault(PlatformOp::Flush)) {
    fail_write(s);
    s->cur = s->data;
    return kStreamEof;
  }
  size_t pending = static_cast<size_t>(s->cur - s->data);
  if (pending == 0) return 0;
  size_t written = platform_fault(PlatformOp::Write) ? 0 : write_all(s->fd, s->data, pending);
  // What did not reach the file is given up, as a C stream does after a failed write.
  s->dataPos += static_cast<int64_t>(written);
  s->cur = s->data;
  if (written < pending) {
    fail_write(s);
    return kStreamEof;
  }
  return 0;
}

int stream_cut(ByteStream* s, int64_t length) {
  if (!s->writing || s->fd < 0 || length < 0) return -1;
  s->cur = s->data;
  if (::ftruncate(s->fd, length) != 0) return -1;
  s->dataPos = length;
  return 0;
}
