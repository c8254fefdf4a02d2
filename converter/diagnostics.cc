#include "converter/diagnostics.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/path_parts.h"
#include "platform/terminal.h"

namespace {

enum class Phase { kNone, kScan, kOpen, kLoop };

Phase g_phase = Phase::kNone;
std::string g_input;
std::string g_opening;
int64_t (*g_scanPosition)() = nullptr;
ByteStream* g_loopInput = nullptr;
int64_t g_inputLength = 0;
int64_t g_written = 0;
bool g_showProgress = false;
bool g_progressShown = false;

constexpr int64_t kLargeInput = 4 * 1024 * 1024;
constexpr int64_t kProgressEvery = 4096;

bool readable(const std::string& path) {
  ByteStream* s = stream_open(path.c_str(), "rb");
  if (s == nullptr) return false;
  stream_close(s);
  return true;
}

// UTF-16 begins with its byte order mark, or holds NUL bytes between the characters of
// "0 HEAD".
bool looks_utf16(const std::string& path) {
  ByteStream* s = stream_open(path.c_str(), "rb");
  if (s == nullptr) return false;
  int b[4];
  for (int& c : b) c = stream_getc(s);
  stream_close(s);
  if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) return true;
  return (b[0] == '0' && b[1] == 0) || (b[0] == 0 && b[1] == '0');
}

// The first volume NAME.G00, NAME.G01, ... that does not exist.
std::string first_missing_volume(const std::string& input) {
  PathParts parts = path_split(input);
  for (int v = 0; v < 100; ++v) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".G%02d", v);
    parts.extension = ext;
    std::string name = path_join(parts);
    if (!readable(name)) return name;
  }
  return path_join(parts);
}

void clear_progress() {
  if (!g_progressShown) return;
  std::fprintf(stderr, "\r%60s\r", "");
  g_progressShown = false;
}

}  // namespace

int64_t diagnostics_line_at(const char* path, int64_t position, char* text, int room) {
  if (room < 1 || position < 0) return 0;
  ByteStream* s = stream_open(path, "rb");
  if (s == nullptr) return 0;
  int64_t line = 1;
  int length = 0;
  int previous = -1;
  bool paired = false;  // the last line end was the second byte of a CR LF or LF CR pair
  bool found = false;
  int64_t at = 0;
  for (int c; (c = stream_getc(s)) != kStreamEof; ++at) {
    if (at >= position) found = true;
    if (c == '\n' || c == '\r') {
      if (found) break;
      bool pair = !paired && (previous == '\n' || previous == '\r') && previous != c;
      if (!pair) ++line;
      paired = pair;
      length = 0;
    } else if (length < room - 1) {
      text[length++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    previous = c;
  }
  stream_close(s);
  text[length] = '\0';
  return found ? line : 0;
}

void diagnostics_watch_scan(const char* inputPath, int64_t (*scanPosition)()) {
  g_phase = Phase::kScan;
  g_input = inputPath;
  g_scanPosition = scanPosition;
}

void diagnostics_watch_open(const char* name) {
  g_phase = Phase::kOpen;
  g_opening = name;
}

void diagnostics_watch_loop(ByteStream* loopInput) {
  g_phase = Phase::kLoop;
  g_loopInput = loopInput;
  g_inputLength = stream_length(loopInput);
  g_written = 0;
  g_showProgress = g_inputLength >= kLargeInput && terminal_stderr();
}

void diagnostics_progress() {
  ++g_written;
  if (!g_showProgress || g_written % kProgressEvery != 0 || g_loopInput == nullptr) return;
  int64_t percent = g_inputLength > 0 ? stream_tell(g_loopInput) * 100 / g_inputLength : 100;
  std::fprintf(stderr, "\rpedirows: %lld individuals, %lld%%", static_cast<long long>(g_written),
               static_cast<long long>(percent));
  std::fflush(stderr);
  g_progressShown = true;
}

void diagnostics_finish() {
  clear_progress();
  g_phase = Phase::kNone;
}

void diagnostics_report(int number) {
  clear_progress();
  const char* input = g_input.c_str();
  if (g_phase == Phase::kNone) return;
  if (g_phase != Phase::kOpen && looks_utf16(g_input)) {
    std::fprintf(stderr,
                 "pedirows: %s is UTF-16, which this byte-oriented converter does not read; "
                 "save it as UTF-8\n",
                 input);
    return;
  }
  if (number == 410 && g_phase == Phase::kScan) {
    if (!readable(g_input)) {
      std::fprintf(stderr, "pedirows: cannot open %s\n", input);
    } else {
      std::fprintf(stderr, "pedirows: no \"0 TRLR\" line was found in %s, and %s does not exist\n",
                   input, first_missing_volume(g_input).c_str());
    }
    return;
  }
  if (number == 410 && g_phase == Phase::kOpen) {
    std::fprintf(stderr, "pedirows: cannot open %s\n", g_opening.c_str());
    return;
  }
  int64_t position = -1;
  if (g_phase == Phase::kScan && g_scanPosition != nullptr) position = g_scanPosition() - 1;
  if (g_phase == Phase::kLoop && g_loopInput != nullptr) position = stream_tell(g_loopInput) - 1;
  if (position < 0) return;
  char text[201];
  int64_t line = diagnostics_line_at(input, position, text, sizeof text);
  if (line > 0) std::fprintf(stderr, "pedirows: %s:%lld: %s\n", input, static_cast<long long>(line), text);
}
