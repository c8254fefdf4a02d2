// The first pass over the input: a byte state machine that indexes every line carrying an
// identifier, across the volumes of an input without trailer, and the switching of volumes.

#include <cstdio>
#include <cstring>

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "platform/path_parts.h"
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
// one-digit level, a space and a letter other than the trailer's first, up to and with its
// CR or LF (and the LF of a CR LF). Stops before any other line and before a line that the
// buffer does not hold to its end. Each byte passed over counts as a read. Only while no
// countdown is armed.
void skip_plain_lines(ByteStream* in) {
  const unsigned char* p = in->cur;
  const unsigned char* const end = in->end;
  auto plain = [end](const unsigned char* at) {
    return end - at >= 4 && is_digit(at[0]) && at[1] == ' ' && is_letter(at[2]) &&
           at[2] != kTrailer[0];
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

// The scan itself, into an open index: the index, or none when no trailer was reached.
XrefIndex* scan(XrefIndex* index, const char* inputPath) {
  int16_t volume = -1;
  ByteStream* in = gedhash_open_input(index, inputPath, "rb");
  if (in == nullptr) return nullptr;

  ScanState state = kBetweenLines;
  char xref[kXrefKept];
  size_t xrefLength = 0;  // characters kept, at most kXrefKept
  size_t xrefSeen = 0;    // characters met
  size_t matched = 0;     // letters of the trailer matched
  int64_t lineStart = 0;
  int16_t lineVolume = -1;  // the line's own volume: its identifier may end in the next one
  const bool fast = !platform_faults_possible();
  for (;;) {
    if (state == kBetweenLines && fast) skip_plain_lines(in);
    int c = stream_getc(in);
    if (c == kStreamEof) {
      if (volume == INT16_MAX) return nullptr;
      ++volume;
      if (gedhash_volume(index, volume) == 0) return nullptr;
      in = index->input;
      continue;
    }
    switch (state) {
      case kBetweenLines:
        if (is_digit(c)) {
          lineStart = stream_tell(in) - 1;
          lineVolume = volume;
          state = kAfterLevel;
        }
        break;
      case kAfterLevel:
        if (c == '@') {
          xrefLength = 0;
          xrefSeen = 0;
          state = kInXref;
        } else if (is_letter(c)) {
          if (c == kTrailer[matched]) {
            ++matched;
            state = kInTrailer;
          } else {
            state = kRestOfLine;
          }
        }
        break;
      case kInXref:
        if (c == '@') {
          // An empty identifier names nothing that a lookup could ask for: it is not stored.
          if (xrefLength > 0) {
            unsigned char value[8];
            const int valueLength =
                gedhash_position_value(lineStart, lineVolume, index->isTemporary == 1, value);
            if (valueLength == 0) {
              ged_report_error(kErrIndexFull, nullptr);  // a named file holds 32-bit positions
            } else if (gedhash_insert(index, xref, static_cast<int32_t>(xrefLength),
                                      reinterpret_cast<const char*>(value), valueLength) != 1) {
              ged_report_error(kErrXrefNotNew, nullptr);
            }
          }
          xrefLength = 0;
          xrefSeen = 0;
          state = kRestOfIndexed;
        } else {
          if (xrefLength < kXrefKept) xref[xrefLength++] = static_cast<char>(c);
          if (++xrefSeen > kXrefLongest) ged_report_error(kErrXrefTooLongForIndex, nullptr);
        }
        break;
      case kRestOfLine:
      case kRestOfIndexed:
        if (is_line_end(c)) {
          state = kBetweenLines;
        } else {
          stream_skip_plain(in);  // nothing in the rest of a line matters but its end
        }
        break;
      case kInTrailer:
        if (is_line_end(c)) {
          matched = 0;
          state = kBetweenLines;
        } else if (c == kTrailer[matched]) {
          if (++matched == kTrailerLength) {
            index->trailerVolume = volume;
            return index;
          }
        } else {
          matched = 0;
          state = kRestOfLine;
        }
        break;
    }
  }
}

}  // namespace

XrefIndex* gedhash_build(XrefIndex* index, const char* inputPath, const char* fileName,
                         uint32_t tableSize, uint32_t budget) {
  if (gedhash_open(index, fileName, tableSize, budget) == nullptr) {
    ged_report_error(kErrIndexCreate, nullptr);
    return nullptr;
  }
  index->scanning = true;
  XrefIndex* built = scan(index, inputPath);
  index->scanning = false;
  // The file now holds the whole index (gedhash_file.cc, design note 8), and from here on the
  // keys of attached records are kept apart (gedhash_memory.cc, design note 5).
  if (index->fileHandle != 0) gedhash_file_end_scan(index);
  index->keepApart = index->isTemporary == 1;
  return built;
}
