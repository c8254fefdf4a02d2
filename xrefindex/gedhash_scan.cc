// The first pass over the input: a byte state machine that indexes every line carrying an
// identifier, across the volumes of an input without trailer, and the switching of volumes.
// When the caller asks for it (XrefIndex::readerFrom) and no fault can be injected, the first
// volume is read and matched by a thread beside this one, which hands its findings over in
// chunks and in order; this thread indexes and reports them exactly as it would have met them,
// and goes on alone into the next volumes. The reading thread reports nothing and touches
// nothing but its stream and the chunks.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "platform/path_parts.h"
#include "platform/thread_beside.h"
#include "xrefindex/gedhash.h"
#include "xrefindex/gedhash_file.h"

namespace {

constexpr uint32_t kBytesPerRecord = 160;  // the record estimate is the input length over this
constexpr int kVolumeOpenAttempts = 3;
constexpr size_t kXrefLongest = 11;        // longer ones are reported, once a character
constexpr char kTrailer[] = "TRLR";
constexpr size_t kTrailerLength = 4;

enum ScanState { kBetweenLines, kAfterLevel, kInXref, kRestOfLine, kRestOfIndexed, kInTrailer };

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_line_end(int c) { return c == '\r' || c == '\n'; }

}  // namespace

// The file of a volume: -1 is the path the caller named, kept as given, so that it is found
// again on a file system that tells family.ged from FAMILY.GED; a state restored from a named
// index file knows only the open volume's path, and rebuilds the first one's with ".GED".
std::string gedhash_volume_path(const XrefIndex* index, int16_t volume) {
  if (volume == -1) {
    if (!index->firstInputPath.empty()) return index->firstInputPath;
    if (index->volume == -1) return index->inputPath;
  }
  const std::string& base = index->firstInputPath.empty() ? index->inputPath
                                                          : index->firstInputPath;
  PathParts parts = path_split(base);
  if (volume == -1) {
    parts.extension = ".GED";
  } else {
    char extension[16];
    std::snprintf(extension, sizeof extension, "%sG%02d", ".", volume);
    parts.extension = extension;
  }
  return path_join(parts);
}

int gedhash_position_value(int64_t position, int16_t volume, bool wide, unsigned char value[8]) {
  constexpr int64_t kNarrowest = int64_t{1} << 32;
  constexpr int64_t kWidest = int64_t{1} << 48;
  if (position < 0 || position >= (wide ? kWidest : kNarrowest)) return 0;
  const auto v = static_cast<uint16_t>(volume);
  value[0] = static_cast<unsigned char>(position);
  value[1] = static_cast<unsigned char>(position >> 8);
  value[2] = static_cast<unsigned char>(position >> 16);
  value[3] = static_cast<unsigned char>(position >> 24);
  value[4] = static_cast<unsigned char>(v);
  value[5] = static_cast<unsigned char>(v >> 8);
  if (position < kNarrowest) return 6;
  value[6] = static_cast<unsigned char>(position >> 32);
  value[7] = static_cast<unsigned char>(position >> 40);
  return 8;
}

bool gedhash_value_position(const unsigned char* v, uint16_t length, int64_t* position,
                            int16_t* volume) {
  if (length != 6 && length != 8) return false;
  int64_t p = int64_t{v[0]} | (int64_t{v[1]} << 8) | (int64_t{v[2]} << 16) | (int64_t{v[3]} << 24);
  if (length == 8) p |= (int64_t{v[6]} << 32) | (int64_t{v[7]} << 40);
  *position = p;
  *volume = static_cast<int16_t>(v[4] | (v[5] << 8));
  return true;
}

ByteStream* gedhash_open_file(const char* path, const char* mode) {
  ByteStream* s = path != nullptr && mode != nullptr ? stream_open(path, mode) : nullptr;
  if (s == nullptr) ged_report_error(kErrFileOpen, nullptr);
  return s;
}

ByteStream* gedhash_open_input(XrefIndex* index, const char* path, const char* mode) {
  if (index == nullptr || path == nullptr || path[0] == '\0' || mode == nullptr ||
      mode[0] == '\0') {
    ged_report_error(kErrNoInputName, nullptr);
    return nullptr;
  }
  std::string named(path);  // `path` may be the index's own inputPath
  if (index->input != nullptr) {
    stream_close(index->input);
    index->input = nullptr;
  }
  index->volume = -1;
  index->allVolumes = false;
  index->inputPath = named;
  index->firstInputPath = named;
  ByteStream* s = gedhash_open_file(named.c_str(), mode);
  if (s == nullptr) return nullptr;
  int64_t length = stream_length(s);
  int64_t estimate = length > 0 ? length / kBytesPerRecord : 0;
  index->recordEstimate = static_cast<uint32_t>(estimate > UINT32_MAX ? UINT32_MAX : estimate);
  index->input = s;
  return s;
}

int gedhash_volume(XrefIndex* index, int16_t volume) {
  if (index == nullptr) return 0;
  if (volume == index->volume && index->input != nullptr) return 1;
  if (index->input != nullptr) {
    stream_close(index->input);
    index->input = nullptr;
  }
  index->allVolumes = false;
  std::string path = gedhash_volume_path(index, volume);
  index->inputPath = path;
  index->volume = volume;
  // Once the scan has met the trailer, a volume before the trailer's reads on into the volumes
  // after it, so that a record fetched from it is read whole where it runs across a seam; its
  // positions still count from its own start.
  const int16_t last = index->trailerVolume > volume ? index->trailerVolume : volume;
  // A handler that returns from 410 and 412 gets a few attempts, not an endless loop.
  for (int attempt = 0; attempt < kVolumeOpenAttempts; ++attempt) {
    index->input = gedhash_open_volume_run(index, volume, last);
    if (index->input != nullptr) return 1;
    ged_report_error(kErrVolumeOpen, nullptr);
  }
  return 0;
}

namespace {

// Passes over the whole lines buffered from the stream's position on that the byte machine
// would pass over from between lines without storing or matching anything: a line of a
// one-digit level, a space and a letter that does not begin the trailer (another letter than
// its first, or its first and then another byte than its second, as in "3 TIME"), up to and
// with its CR or LF (and the LF of a CR LF). Stops before any other line and before a line
// that the buffer does not hold to its end. Each byte passed over counts as a read. Only while
// no countdown is armed.
void skip_plain_lines(ByteStream* in) {
  const unsigned char* p = in->cur;
  const unsigned char* const end = in->end;
  auto plain = [end](const unsigned char* at) {
    return end - at >= 4 && is_digit(at[0]) && at[1] == ' ' && is_letter(at[2]) &&
           (at[2] != kTrailer[0] || at[3] != kTrailer[1]);
  };
  if (!plain(p)) return;
  LineEnds ends(p, end);
  do {
    const unsigned char* q = ends.first_from(p + 3);
    if (q == end) break;
    p = q + 1;
    // The LF of a CR LF is passed over between lines as any byte but a digit is.
    if (*q == '\r' && p < end && *p == '\n') ++p;
  } while (plain(p));
  platform_count_calls(PlatformOp::ReadByte, static_cast<int>(p - in->cur));
  in->cur = const_cast<unsigned char*>(p);
}

// Where the byte machine stands between two bytes: what it has met of the current line.
struct Machine {
  ScanState state = kBetweenLines;
  char xref[kXrefKept];
  size_t xrefLength = 0;  // characters kept, at most kXrefKept
  size_t xrefSeen = 0;    // characters met
  size_t matched = 0;     // letters of the trailer matched
  int64_t lineStart = 0;
  int16_t lineVolume = -1;  // the line's own volume: its identifier may end in the next one
};

enum class VolumeEnd { kTrailer, kEnd };

// Runs the byte machine over `in`, the stream of `volume`, to the trailer or the stream's end.
// What it finds goes to `sink`: identifier(machine, at) for the identifier just closed and
// too_long(at) for each character past the longest, `at` being the position of the byte that
// made it, the last one taken.
template <class Sink>
VolumeEnd run_machine(Machine* m, ByteStream* in, int16_t volume, bool fast, Sink* sink) {
  for (;;) {
    if (m->state == kBetweenLines && fast) skip_plain_lines(in);
    int c = stream_getc(in);
    if (c == kStreamEof) return VolumeEnd::kEnd;
    switch (m->state) {
      case kBetweenLines:
        if (is_digit(c)) {
          m->lineStart = stream_tell(in) - 1;
          m->lineVolume = volume;
          m->state = kAfterLevel;
        }
        break;
      case kAfterLevel:
        if (c == '@') {
          m->xrefLength = 0;
          m->xrefSeen = 0;
          m->state = kInXref;
        } else if (is_letter(c)) {
          if (c == kTrailer[m->matched]) {
            ++m->matched;
            m->state = kInTrailer;
          } else {
            m->state = kRestOfLine;
          }
        }
        break;
      case kInXref:
        if (c == '@') {
          // An empty identifier names nothing that a lookup could ask for: it is not stored.
          if (m->xrefLength > 0) sink->identifier(*m, stream_tell(in) - 1);
          m->xrefLength = 0;
          m->xrefSeen = 0;
          m->state = kRestOfIndexed;
        } else {
          if (m->xrefLength < kXrefKept) m->xref[m->xrefLength++] = static_cast<char>(c);
          if (++m->xrefSeen > kXrefLongest) sink->too_long(stream_tell(in) - 1);
        }
        break;
      case kRestOfLine:
      case kRestOfIndexed:
        if (is_line_end(c)) {
          m->state = kBetweenLines;
        } else {
          stream_skip_plain(in);  // nothing in the rest of a line matters but its end
        }
        break;
      case kInTrailer:
        if (is_line_end(c)) {
          m->matched = 0;
          m->state = kBetweenLines;
        } else if (c == kTrailer[m->matched]) {
          if (++m->matched == kTrailerLength) return VolumeEnd::kTrailer;
        } else {
          m->matched = 0;
          m->state = kRestOfLine;
        }
        break;
    }
  }
}

// What the machine finds, done at once: the identifier inserted, the reports made, each with
// the index standing where the byte that made it lies (XrefIndex::scanAt).
struct Indexing {
  XrefIndex* index;

  void identifier(const Machine& m, int64_t at) {
    insert(m.xref, m.xrefLength, m.lineStart, m.lineVolume, at);
  }
  // The identifier `xref` of the line at `lineStart` of `lineVolume`, closed by the byte at `at`.
  void insert(const char* xref, size_t length, int64_t lineStart, int16_t lineVolume,
              int64_t at) {
    index->scanAt = at;
    unsigned char value[8];
    const int valueLength =
        gedhash_position_value(lineStart, lineVolume, index->isTemporary == 1, value);
    if (valueLength == 0) {
      ged_report_error(kErrIndexFull, nullptr);  // a named file holds 32-bit positions
    } else if (gedhash_insert(index, xref, static_cast<int32_t>(length),
                              reinterpret_cast<const char*>(value), valueLength) != 1) {
      ged_report_error(kErrXrefNotNew, nullptr);
    }
  }
  void too_long(int64_t at) {
    index->scanAt = at;
    ged_report_error(kErrXrefTooLongForIndex, nullptr);
  }
};

// The machine's findings on their way from the reading thread to the indexing one: chunks of
// events, a few at most under way, filled and emptied in turn.
struct Finding {
  int64_t at;
  int64_t lineStart;
  int16_t lineVolume;
  bool tooLong;  // else an identifier of `length` characters
  uint8_t length;
  char xref[kXrefKept];
};

class Findings {
 public:
  // The reading thread's side.
  void identifier(const Machine& m, int64_t at) {
    Finding& f = next();
    f = Finding{at, m.lineStart, m.lineVolume, false, static_cast<uint8_t>(m.xrefLength), {}};
    std::memcpy(f.xref, m.xref, m.xrefLength);
  }
  void too_long(int64_t at) { next() = Finding{at, 0, -1, true, 0, {}}; }
  // The last findings, and where the machine stopped.
  void finish(const Machine& m, VolumeEnd end) {
    std::lock_guard<std::mutex> hold(lock_);
    if (chunks_[filled_ % kChunks].count > 0) ++filled_;
    machine_ = m;
    end_ = end;
    done_ = true;
    changed_.notify_all();
  }

  // The indexing thread's side: hands each finding to `indexing` in the order found, until the
  // reading thread is done; where the machine stopped.
  VolumeEnd index_all(Indexing* indexing, Machine* m) {
    for (;;) {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return emptied_ < filled_ || done_; });
      if (emptied_ == filled_) {
        *m = machine_;
        return end_;
      }
      Chunk& chunk = chunks_[emptied_ % kChunks];
      hold.unlock();
      for (size_t i = 0; i < chunk.count; ++i) {
        const Finding& f = chunk.findings[i];
        if (f.tooLong) {
          indexing->too_long(f.at);
        } else {
          indexing->insert(f.xref, f.length, f.lineStart, f.lineVolume, f.at);
        }
      }
      chunk.count = 0;
      hold.lock();
      ++emptied_;
      changed_.notify_all();
    }
  }

 private:
  static constexpr size_t kPerChunk = 2048;
  static constexpr uint64_t kChunks = 4;
  struct Chunk {
    size_t count = 0;
    Finding findings[kPerChunk];
  };

  // The place of the next finding: a full chunk is handed over first, once the indexing thread
  // has emptied one for it.
  Finding& next() {
    Chunk* chunk = &chunks_[filled_ % kChunks];
    if (chunk->count == kPerChunk) {
      std::unique_lock<std::mutex> hold(lock_);
      ++filled_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return filled_ - emptied_ < kChunks; });
      chunk = &chunks_[filled_ % kChunks];
    }
    return chunk->findings[chunk->count++];
  }

  std::mutex lock_;
  std::condition_variable changed_;
  Chunk chunks_[kChunks];
  uint64_t filled_ = 0;   // chunks handed over; the one being filled is filled_ % kChunks
  uint64_t emptied_ = 0;  // chunks indexed
  bool done_ = false;
  Machine machine_;
  VolumeEnd end_ = VolumeEnd::kEnd;
};

// The first volume read and matched by a thread beside this one, which indexes what it finds
// in the order found: the same inserts and the same reports as one thread makes, each with the
// index standing where the byte that made it lies. false when no thread could be had.
bool read_beside(ByteStream* in, Indexing* indexing, Machine* m, VolumeEnd* end) {
  auto findings = std::unique_ptr<Findings>(new (std::nothrow) Findings);
  if (findings == nullptr) return false;
  Findings* f = findings.get();
  ThreadBeside reader;
  const bool started = reader.start([f, in] {
    Machine machine;
    const VolumeEnd stopped = run_machine(&machine, in, -1, true, f);
    f->finish(machine, stopped);
  });
  if (!started) return false;
  *end = f->index_all(indexing, m);
  reader.join();
  return true;
}

// The scan itself, into an open index: the index, or none when no trailer was reached.
XrefIndex* scan(XrefIndex* index, const char* inputPath) {
  int16_t volume = -1;
  ByteStream* in = gedhash_open_input(index, inputPath, "rb");
  if (in == nullptr) return nullptr;
  const bool fast = !platform_faults_possible();
  Machine m;
  Indexing indexing{index};
  VolumeEnd end = VolumeEnd::kEnd;
  const bool beside = fast && index->readerFrom >= 0 && stream_length(in) >= index->readerFrom &&
                      read_beside(in, &indexing, &m, &end);
  if (!beside) end = run_machine(&m, in, volume, fast, &indexing);
  while (end == VolumeEnd::kEnd) {
    if (volume == INT16_MAX) return nullptr;
    ++volume;
    if (gedhash_volume(index, volume) == 0) return nullptr;
    in = index->input;
    end = run_machine(&m, in, volume, fast, &indexing);
  }
  index->trailerVolume = volume;
  return index;
}

}  // namespace

int64_t gedhash_scan_position(const XrefIndex* index) {
  if (index->scanning && index->scanAt >= 0) return index->scanAt;
  return index->input != nullptr ? stream_tell(index->input) - 1 : -1;
}

XrefIndex* gedhash_build(XrefIndex* index, const char* inputPath, const char* fileName,
                         uint32_t tableSize, uint32_t budget) {
  const int64_t readerFrom = index != nullptr ? index->readerFrom : -1;  // the open clears it
  if (gedhash_open(index, fileName, tableSize, budget) == nullptr) {
    ged_report_error(kErrIndexCreate, nullptr);
    return nullptr;
  }
  index->readerFrom = readerFrom;
  index->scanning = true;
  index->scanAt = -1;
  XrefIndex* built = scan(index, inputPath);
  index->scanning = false;
  // The file now holds the whole index (gedhash_file.cc, design note 8), and from here on the
  // keys of attached records are kept apart (gedhash_memory.cc, design note 5).
  if (index->fileHandle != 0) gedhash_file_end_scan(index);
  index->keepApart = index->isTemporary == 1;
  return built;
}
