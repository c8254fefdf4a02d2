#include "converter/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/grammar.h"
#include "platform/fault.h"
#include "platform/file_kind.h"
#include "platform/path_parts.h"
#include "platform/terminal.h"

namespace {

enum class Phase { kNone, kScan, kOpen, kLoop };

Phase g_phase = Phase::kNone;
XrefIndex* g_index = nullptr;
std::string g_opening;
std::vector<std::string> g_alsoTried;
ByteStream* g_grammar = nullptr;
std::string g_grammarPath;
ByteStream* g_loopInput = nullptr;
std::string g_inputPath;
GedNode* g_fetchLink = nullptr;  // the link of the last fetch: alive while its record is read
int64_t g_inputLength = 0;
int64_t g_written = 0;
bool g_showProgress = false;
bool g_progressShown = false;

constexpr int64_t kLargeInput = 4 * 1024 * 1024;
constexpr int64_t kProgressEvery = 4096;
constexpr size_t kShownBytes = 200;  // of a line's text
constexpr size_t kIndexKeeps = 11;   // identifier characters the index keeps

// Nothing reported while the message is made may end the process or print the specified
// messages again: the lookups it makes are answered quietly.
int16_t quiet(int16_t, GedNode*) { return 1; }

// While a place is found in the course of a run: a lack of memory (numbers below 100) goes to
// the handler that was set before, every other report is answered quietly.
ErrorHandler g_outerHandler = nullptr;
int16_t quiet_but_memory(int16_t number, GedNode* node) {
  if (number > 0 && number < 100 && g_outerHandler != nullptr) return g_outerHandler(number, node);
  return 1;
}

std::string shown(std::string_view bytes) { return terminal_escape(bytes); }

// The system's reason of the failure at hand, taken before the message reads any file.
int g_reason = 0;

std::string reason() { return g_reason != 0 ? std::strerror(g_reason) : "unknown reason"; }

// The lines of a file, counted as a text editor counts them.
class Lines {
 public:
  // From byte `from` of the file on, counting its line as the first.
  explicit Lines(const std::string& path, int64_t from = 0) : s_(stream_open_once(path.c_str())) {
    if (s_ != nullptr && from > 0 && stream_seek(s_, from) != 0) {
      stream_close(s_);
      s_ = nullptr;
    }
  }
  ~Lines() {
    if (s_ != nullptr) stream_close(s_);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // Reads the next line (at most `room` of its bytes into `text`); false at the end.
  bool next(std::string* text, size_t room = kShownBytes) {
    if (s_ == nullptr) return false;
    text->clear();
    start_ = stream_tell(s_);
    int c = stream_getc(s_);
    if (c == kStreamEof) return false;
    ++number_;
    for (; c != kStreamEof && c != '\n' && c != '\r'; c = stream_getc(s_)) {
      if (text->size() < room) text->push_back(static_cast<char>(c));
    }
    if (c != kStreamEof) {
      int after = stream_getc(s_);
      bool pair = (after == '\n' || after == '\r') && after != c;  // CR LF or LF CR: one end
      if (!pair) stream_ungetc(s_, after);
    }
    return true;
  }
  int64_t number() const { return number_; }
  int64_t start() const { return start_; }
  // Where the next line starts.
  int64_t end() const { return s_ != nullptr ? stream_tell(s_) : 0; }

 private:
  ByteStream* s_;
  int64_t number_ = 0;
  int64_t start_ = 0;
};

// A GEDCOM line's level and the text after it and its blanks; false for a line without level.
bool parse_line(std::string_view line, int* level, std::string_view* text) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] < '0' || line[at] > '9') return false;
  *level = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    if (*level < 100000) *level = *level * 10 + (line[at] - '0');
  }
  at = line.find_first_not_of(" \t", at);
  *text = at == std::string_view::npos ? std::string_view() : line.substr(at);
  return true;
}

// The first word of `text`.
std::string_view word(const char* text) {
  if (text == nullptr) return {};
  std::string_view t(text);
  return t.substr(0, t.find_first_of(" \t"));
}

// The identifier "@...@" at the start of the value of a link.
std::string_view link_target(GedNode* link) { return word(gednode_value(link)); }

bool is_top(const GedNode* node) {
  return node != nullptr && node->parent == nullptr && node->text != nullptr &&
         std::strcmp(node->text, "TOP") == 0;
}

// A record read again and attached below a link, as the family actions do, begins with its
// identifier; no other line below a record's first carries one.
bool is_attached(const GedNode* node) {
  return node->parent != nullptr && !is_top(node->parent) && gednode_xref(node) != nullptr;
}

// The first line of the record that `node` belongs to.
GedNode* record_of(GedNode* node) {
  while (node->parent != nullptr && !is_top(node->parent) && !is_attached(node)) {
    node = node->parent;
  }
  return node;
}

// The next node after `node` in file order inside the record `root`, passing over records
// attached below its lines; `depth` follows it.
GedNode* next_in_record(GedNode* node, GedNode* root, int* depth) {
  for (GedNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (!is_attached(c)) {
      ++*depth;
      return c;
    }
  }
  for (; node != root && node != nullptr; node = node->parent, --*depth) {
    for (GedNode* s = node->nextSibling; s != nullptr; s = s->nextSibling) {
      if (!is_attached(s)) return s;
    }
  }
  return nullptr;
}

// A line of a file: its path and number (0 when unknown).
struct Place {
  std::string path;
  int64_t line = 0;
  std::string text;  // the line's bytes
};

// The position and volume the index holds for the record whose first line has the identifier
// `xref`; false when it holds none. The index's open volume stays as it is.
bool indexed_position(const char* xref, int64_t* position, int16_t* volume) {
  if (g_index == nullptr || xref == nullptr || xref[0] != '@') return false;
  const char* key = xref + 1;
  const char* end = std::strchr(key, '@');
  if (end == nullptr || end == key) return false;
  unsigned char value[8];
  uint16_t length = 0;
  int16_t status = 0;
  gedhash_lookup(g_index, key, static_cast<int32_t>(end - key), reinterpret_cast<char*>(value),
                 sizeof value, &length, &status);
  return status == 1 && gedhash_value_position(value, length, position, volume);
}

// The file of the index's input that holds `*position` (a position of the stream, which may
// run over several volumes), which is made a position in that file.
std::string index_input_file(int64_t* position) {
  const int file = g_index->input != nullptr ? stream_file_at(g_index->input, *position, position)
                                             : 0;
  return file == 0 ? g_index->inputPath
                   : gedhash_volume_path(g_index, static_cast<int16_t>(g_index->volume + file));
}

// Where `node`, a line of a record that the index can find by its first line's identifier,
// stands in that record: the lines of the file from the record's first line on are matched to
// the record's nodes in file order (the reader may have dropped a line). Only the record's own
// lines are read.
RecordLine record_line(GedNode* node) {
  RecordLine place;
  GedNode* root = record_of(node);
  const char* xref = gednode_xref(root);
  if (g_index == nullptr || xref == nullptr) return place;
  int64_t position = gedhash_locate(g_index, xref);
  if (position < 0) return place;
  const std::string path = index_input_file(&position);
  Lines lines(path, position);
  std::string text;
  int rootLevel = -1;
  std::string_view t;
  if (!lines.next(&text) || !parse_line(text, &rootLevel, &t)) return place;
  if (node == root) {
    place = {path, position, 0, text};
    return place;
  }
  int depth = 0;
  for (GedNode* n = next_in_record(root, root, &depth); n != nullptr;
       n = next_in_record(n, root, &depth)) {
    std::string_view want = n->text != nullptr ? n->text : "";
    for (;;) {
      if (!lines.next(&text, SIZE_MAX)) return place;
      int level = 0;
      if (!parse_line(text, &level, &t)) continue;
      if (level <= rootLevel) return place;  // the record ended first
      if (level == rootLevel + depth && t.substr(0, want.size()) == want) break;
    }
    if (n == node) {
      place = {path, position, lines.number() - 1, text.substr(0, kShownBytes)};
      return place;
    }
  }
  return place;
}

// The place of a record's line in its file, counting the lines before the record.
Place place_in_file(const RecordLine& line) {
  Place place;
  if (line.recordPosition < 0) return place;
  std::string first;
  const int64_t number = diagnostics_line_at(line.path.c_str(), line.recordPosition, &first, 0);
  if (number == 0) return place;
  place = {line.path, number + line.lineInRecord, line.text};
  return place;
}

Place place_of(GedNode* node) { return place_in_file(record_line(node)); }

// " at line N" in `path`, or " at FILE:N" in another file; nothing when unknown.
std::string at_text(const Place& place, const std::string& path) {
  if (place.line <= 0) return "";
  std::string number = std::to_string(place.line);
  return place.path == path ? " at line " + number : " at " + shown(place.path) + ":" + number;
}

// ", fetched for FAMS @F1@ at line 4, then WIFE @I2@ at line 12": the links from the record
// of the loop down to `link`.
std::string links_text(GedNode* link, const std::string& path) {
  std::vector<std::string> steps;
  for (GedNode* l = link; l != nullptr;) {
    steps.push_back(shown(l->text != nullptr ? l->text : "") + at_text(place_of(l), path));
    GedNode* record = record_of(l);
    l = is_attached(record) ? record->parent : nullptr;
  }
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    out += (it == steps.rbegin() ? ", fetched for " : ", then ") + *it;
  }
  return out;
}

void print(const std::string& line) { std::fprintf(stderr, "pedirows: %s\n", line.c_str()); }

// "FILE:LINE: text" for byte `position` of `path`; empty when the file has no such byte.
std::string line_text(const std::string& path, int64_t position) {
  std::string text;
  int64_t line = diagnostics_line_at(path.c_str(), position, &text);
  if (line == 0) return "";
  return shown(path) + ":" + std::to_string(line) + ": " + shown(text);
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

void clear_progress() {
  if (!g_progressShown) return;
  std::fprintf(stderr, "\r%60s\r", "");
  g_progressShown = false;
}

// The index file and where it is, or where it would have been made.
std::string index_file_text() {
  std::string name = g_index != nullptr ? g_index->fileName : "";
  if (name.empty()) return "in " + shown(path_current_directory());
  PathParts parts = path_split(name);
  std::string directory = parts.directory.empty() ? path_current_directory() : parts.directory;
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return shown(parts.name + parts.extension) + " in " + shown(directory);
}

// The failures of the index file, 401 to 416; empty for other numbers.
std::string index_file_failure(int number) {
  switch (number) {
    case kErrIndexSeek: return "seeking in the index file " + index_file_text() + " failed";
    case kErrIndexRead: return "reading the index file " + index_file_text() + " failed";
    case kErrIndexDamaged: return "a page of the index file " + index_file_text() + " is damaged";
    case kErrIndexFull:
      return "the index file " + index_file_text() +
             " cannot address the page or the file position that an entry needs";
    case kErrIndexWrite:
      return "writing the index file " + index_file_text() + " failed: " + reason();
    case kErrIndexOpen:
      return "the index file could not be created " + index_file_text() + ": " + reason();
    case kErrIndexDelete:
      return "the index file " + index_file_text() + " could not be deleted: " + reason();
    case kErrIndexClose:
      return "the index file " + index_file_text() + " could not be closed: " + reason();
    default: return "";
  }
}

std::string_view identifier_in(std::string_view text) {
  size_t open = text.find('@');
  if (open == std::string_view::npos) return {};
  size_t close = text.find('@', open + 1);
  return text.substr(open, close == std::string_view::npos ? std::string_view::npos
                                                             : close - open + 1);
}

// The first line of `path` before `before` that defines `id` ("@ID@" after its level).
int64_t definition_line(const std::string& path, std::string_view id, int64_t before) {
  Lines lines(path);
  std::string text;
  while (lines.next(&text, SIZE_MAX) && lines.start() < before) {
    int level = 0;
    std::string_view t;
    if (parse_line(text, &level, &t) && t.substr(0, id.size()) == id) return lines.number();
  }
  return 0;
}

// 405 at byte `position`: the identifier from its opening '@' (perhaps lines before, as the
// scan reads an identifier on until an '@' closes it) to its closing '@' or its line's end.
void report_long_identifier(const std::string& path, int64_t position) {
  constexpr int64_t kBack = 4096, kAhead = 256;
  const int64_t base = position > kBack ? position - kBack : 0;
  std::string bytes;
  if (ByteStream* s = stream_open(path.c_str(), "rb")) {
    if (stream_seek(s, base) == 0) {
      for (int c; bytes.size() < kBack + kAhead && (c = stream_getc(s)) != kStreamEof;) {
        bytes.push_back(static_cast<char>(c));
      }
    }
    stream_close(s);
  }
  const auto at = static_cast<size_t>(position - base);
  size_t open = at > 0 && at <= bytes.size() ? bytes.rfind('@', at - 1) : std::string::npos;
  if (open == std::string::npos) return;
  size_t close = bytes.find('@', open + 1);
  size_t lineEnd = bytes.find_first_of("\r\n", open);
  std::string text;
  if (close != std::string::npos && close < lineEnd) {
    text = "identifier " + shown(bytes.substr(open, close - open + 1)) + " is longer than the " +
           std::to_string(kIndexKeeps) + " characters the index keeps";
  } else {
    text = "identifier " + shown(bytes.substr(open, lineEnd - open)) +
           " has no closing @ on its line (the index reads it on into the next line)";
  }
  std::string line;
  int64_t number = diagnostics_line_at(path.c_str(), base + static_cast<int64_t>(open), &line);
  if (number > 0) print(shown(path) + ":" + std::to_string(number) + ": " + text);
}

// 405 and 406, met by the scan at byte `position` of its input.
void report_scan_identifier(int number, int64_t position) {
  const std::string& path = g_index->inputPath;
  if (number == kErrXrefTooLongForIndex) {
    report_long_identifier(path, position);
    return;
  }
  std::string text;
  int64_t line = diagnostics_line_at(path.c_str(), position, &text);
  if (line == 0) return;
  std::string_view id = identifier_in(text);
  std::string where = shown(path) + ":" + std::to_string(line) + ": ";
  int64_t first = definition_line(path, id, position - static_cast<int64_t>(text.size()));
  if (first > 0 && first < line) {
    print(where + "duplicate identifier " + shown(id) + " (first at line " +
          std::to_string(first) + ")");
  } else {
    print(where + "identifier " + shown(id) + " could not be added to the index");
  }
}

// The line of the grammar whose action is not registered, below pattern lines with the tags
// from the record's top down to `matched`.
void report_unknown_action(GedNode* matched) {
  std::vector<std::string_view> path;
  for (GedNode* n = matched; n != nullptr && !is_top(n); n = n->parent) {
    path.insert(path.begin(), word(gednode_tag(n)));
  }
  Lines lines(g_grammarPath);
  std::vector<std::string> tags;  // the tag of the last line of each level
  std::string text;
  int64_t found = 0, firstUnknown = 0;
  std::string foundText, firstText;
  while (lines.next(&text)) {
    int level = 0;
    std::string_view t;
    if (!parse_line(text, &level, &t) || level > 1000) continue;
    std::string line(t);
    std::string_view tag = word(line.c_str());
    if (tag.size() > 0 && tag[0] == '@') {
      size_t after = line.find_first_not_of(" \t", tag.size());
      tag = after == std::string::npos ? std::string_view() : word(line.c_str() + after);
    }
    tags.resize(static_cast<size_t>(level) + 1);
    tags[static_cast<size_t>(level)] = std::string(tag);
    if (tag != "-" && tag != "+") continue;
    const char* name = tag.data() + tag.size();
    name += std::strspn(name, " \t");
    if (action_find(name) < action_table()->count) continue;
    if (firstUnknown == 0) {
      firstUnknown = lines.number();
      firstText = text;
    }
    bool same = static_cast<size_t>(level) == path.size();
    for (size_t i = 0; same && i < path.size(); ++i) {
      same = path[i] == "*" || path[i] == tags[i];
    }
    if (same) {
      found = lines.number();
      foundText = text;
      break;
    }
  }
  if (found == 0) {
    found = firstUnknown;
    foundText = firstText;
  }
  if (found == 0) return;
  print(shown(g_grammarPath) + ":" + std::to_string(found) + ": " + shown(foundText) +
        ": no such action");
}

// A report of the reader (or any other that no case below claims): the line where the stream
// being read stands, and for a fetched record the links that led there.
void report_reading(int number) {
  ByteStream* s = g_phase == Phase::kScan ? g_index->input : gedcom_reading();
  if (s == nullptr) return;
  // The scan's input may be read beside the thread that reports: the scan says where it is.
  int64_t position =
      g_phase == Phase::kScan ? gedhash_scan_position(g_index) : stream_tell(s) - 1;
  if (number == kErrRecordRead || position < 0) position = stream_tell(s);
  std::string path;
  bool fetched = false;
  if (s == g_grammar) {
    path = g_grammarPath;
  } else if (s == g_loopInput) {
    // The loop reads every volume as one stream: the volume holding the byte, and the byte's
    // place in it.
    const int file = stream_file_at(s, position, &position);
    path = g_index != nullptr ? gedhash_volume_path(g_index, static_cast<int16_t>(file - 1))
                              : g_inputPath;
  } else if (g_index != nullptr && s == g_index->input) {
    fetched = g_phase == Phase::kLoop && g_fetchLink != nullptr;
    // The index's input may run over several volumes (a record across a seam).
    if (fetched && number == kErrReadPutBack) {
      // The stream could not be set back to the record's start: where it stands says nothing.
      std::string target(link_target(g_fetchLink));
      position = gedhash_locate(g_index, target.c_str());
    }
    path = index_input_file(&position);
  } else {
    return;
  }
  std::string where = line_text(path, position);
  const bool readFailed = number >= kErrReadBeforeLevel && number <= kErrReadPutBack;
  if (where.empty() && readFailed) where = shown(path);  // the file cannot be read again
  if (where.empty()) return;
  if (readFailed) where += ": reading failed: " + reason();
  if (fetched) {
    where += " (in " + shown(link_target(g_fetchLink)) + links_text(g_fetchLink, path) + ")";
  }
  print(where);
}

// A family named a partner whose record could not be fetched.
void report_missing_record() {
  GedNode* link = g_fetchLink;
  Place place = place_of(link);
  std::string where = place.line > 0 ? shown(place.path) + ":" + std::to_string(place.line) +
                                           ": " + shown(place.text)
                                     : shown(link->text != nullptr ? link->text : "");
  GedNode* record = record_of(link);
  std::string context;
  const char* xref = gednode_xref(record);
  if (xref != nullptr) {
    context = " (in " + shown(word(xref)) +
              (is_attached(record) ? links_text(record->parent, place.path) : "") + ")";
  }
  print(where + ": no record " + shown(link_target(link)) + " in the file" + context);
}

// The reason a file could not be opened: the system's, or the kind of file that a read refused.
std::string open_reason(const std::string& path) {
  std::string kind = g_reason == EINVAL ? diagnostics_not_regular(path.c_str()) : "";
  return kind.empty() ? " cannot be opened: " + reason() : " " + kind;
}

void report_open_failure() {
  std::string kind = g_reason == EINVAL ? diagnostics_not_regular(g_opening.c_str()) : "";
  std::string line = kind.empty() ? "cannot open " + shown(g_opening) + ": " + reason()
                                  : shown(g_opening) + " " + kind;
  if (!g_alsoTried.empty()) {
    line += " (also looked for";
    for (size_t i = 0; i < g_alsoTried.size(); ++i) {
      std::string place = std::filesystem::path(g_alsoTried[i]).lexically_normal().string();
      line += (i == 0 ? " " : i + 1 == g_alsoTried.size() ? " and " : ", ") + shown(place);
    }
    line += ")";
  }
  print(line);
}

void report_volume_failure() {
  if (g_index->volume == -1) {
    print("cannot open " + shown(g_index->inputPath) + ": " + reason());
    return;
  }
  print("no \"0 TRLR\" line was found in " + shown(g_index->firstInputPath) + ", and " +
        shown(g_index->inputPath) + open_reason(g_index->inputPath));
}

}  // namespace

std::string diagnostics_not_regular(const char* path) {
  const FileKind kind = file_kind(path);
  if (kind == FileKind::kRegular || kind == FileKind::kMissing) return "";
  return "is " + std::string(file_kind_text(kind)) +
         "; it is read twice, so it must be a regular file";
}

int64_t diagnostics_line_at(const char* path, int64_t position, std::string* text, size_t room) {
  text->clear();
  if (position < 0) return 0;
  Lines lines(path);
  while (lines.next(text, room)) {
    if (lines.end() > position) return lines.number();
  }
  text->clear();
  return 0;
}

void diagnostics_watch_scan(XrefIndex* index) {
  g_phase = Phase::kScan;
  g_index = index;
}

void diagnostics_watch_open(const char* name, const std::vector<std::string>& alsoTried) {
  g_phase = Phase::kOpen;
  g_opening = name;
  g_alsoTried = alsoTried;
}

void diagnostics_watch_loop(ByteStream* grammar, const char* grammarPath, ByteStream* input,
                            const char* inputPath) {
  g_phase = Phase::kLoop;
  g_grammar = grammar;
  g_grammarPath = grammarPath;
  g_loopInput = input;
  g_inputPath = inputPath;
  g_inputLength = stream_length(input);
  g_written = 0;
  g_showProgress = g_inputLength >= kLargeInput && terminal_stderr();
}

void diagnostics_fetching(GedNode* link) { g_fetchLink = link; }

namespace {

void show_progress(int64_t position) {
  int64_t percent = g_inputLength > 0 ? position * 100 / g_inputLength : 100;
  std::fprintf(stderr, "\rpedirows: %lld individuals, %lld%%", static_cast<long long>(g_written),
               static_cast<long long>(percent));
  std::fflush(stderr);
  g_progressShown = true;
}

}  // namespace

void diagnostics_progress() {
  ++g_written;
  if (!g_showProgress || g_written % kProgressEvery != 0 || g_loopInput == nullptr) return;
  show_progress(stream_tell(g_loopInput));
}

void diagnostics_progress_off() { g_showProgress = false; }

int64_t diagnostics_written() { return g_written; }

void diagnostics_progress_at(int64_t written, int64_t position) {
  g_written = written;
  if (g_showProgress) show_progress(position);
}

void diagnostics_finish() {
  clear_progress();
  g_phase = Phase::kNone;
}

void diagnostics_report(int number) {
  g_reason = platform_last_error();
  clear_progress();
  // The index file is closed and deleted after the conversion: its failures are told then too.
  std::string indexFailure = g_index != nullptr ? index_file_failure(number) : "";
  if (!indexFailure.empty()) {
    print(indexFailure);
    return;
  }
  // Memory runs short wherever the program is: no line of a file would help.
  if (g_phase == Phase::kNone || (number > 0 && number < 100)) return;
  ged_set_error_handler(quiet);
  GedNode* node = ged_last_node();
  std::string input = g_index != nullptr ? g_index->firstInputPath : g_inputPath;
  if (g_phase != Phase::kOpen && !input.empty() && looks_utf16(input)) {
    print(shown(input) + " is UTF-16, which this byte-oriented converter does not read; "
          "save it as UTF-8");
    return;
  }
  if (number == kErrFileOpen && g_phase == Phase::kOpen) {
    report_open_failure();
  } else if ((number == kErrFileOpen || number == kErrVolumeOpen) && g_phase == Phase::kScan) {
    report_volume_failure();
  } else if ((number == kErrXrefTooLongForIndex || number == kErrXrefNotNew) &&
             g_phase == Phase::kScan && g_index->input != nullptr) {
    report_scan_identifier(number, gedhash_scan_position(g_index));
  } else if (number == kErrUnknownAction && g_phase == Phase::kLoop) {
    report_unknown_action(node);
  } else if (number == 0 && g_phase == Phase::kLoop && g_fetchLink != nullptr &&
             ged_last_number() == kErrFetch && node == g_fetchLink) {
    // The family action's own message follows the 413 of the fetch that found nothing.
    report_missing_record();
  } else if (number != 0) {
    report_reading(number);
  }
}

bool diagnostics_input_order(GedNode* node, InputOrder* order) {
  if (node == nullptr) return false;
  GedNode* root = record_of(node);
  if (!indexed_position(gednode_xref(root), &order->position, &order->volume)) return false;
  // The reader lays a record's lines out in its buffer in the order they came in.
  order->inRecord = static_cast<int64_t>(reinterpret_cast<uintptr_t>(node->text) -
                                         reinterpret_cast<uintptr_t>(root->text));
  return true;
}

RecordLine diagnostics_record_line(GedNode* node) {
  // The lookups are answered quietly, except a lack of memory, which ends the run as anywhere.
  g_outerHandler = ged_error_handler();
  ged_set_error_handler(quiet_but_memory);
  const RecordLine line = node != nullptr ? record_line(node) : RecordLine{};
  ged_set_error_handler(g_outerHandler);
  return line;
}

std::string diagnostics_line_text(const RecordLine& line) {
  g_outerHandler = ged_error_handler();
  ged_set_error_handler(quiet_but_memory);
  const Place place = place_in_file(line);
  ged_set_error_handler(g_outerHandler);
  if (place.line <= 0) return "";
  return shown(place.path) + ":" + std::to_string(place.line) + ": " + shown(place.text);
}

void diagnostics_wrong_links(int64_t count, const std::string& where, const std::string& text,
                             const std::string& tag) {
  if (count <= 0) return;
  clear_progress();
  const bool vowel = !tag.empty() && std::strchr("AEIOUaeiou", tag[0]) != nullptr;
  const std::string first =
      (where.empty() ? shown(text) : where) + " (" + (vowel ? "an " : "a ") + shown(tag) + ")";
  if (count == 1) {
    print("1 link names a record of another type: " + first);
  } else {
    print(std::to_string(count) + " links name a record of another type; the first: " + first);
  }
}
