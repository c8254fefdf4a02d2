#include "converter/parallel_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/app_errors.h"
#include "converter/diagnostics.h"
#include "converter/family_actions.h"
#include "gedcom/ged_chars.h"
#include "gedcom/gedcom_reader.h"
#include "gedcom/grammar.h"
#include "platform/file_handle.h"
#include "platform/interrupt.h"
#include "platform/process.h"

// Design note.
// 1. A part begins at the first digit of a level-0 line. The reader ends a line at its first CR
//    or LF and takes the first digit after it as the next line's level, passing over whatever
//    else comes between; a line of level 0 is never deeper than the first line of the record
//    being read, so it always begins a record, and the loop reading the part before stands at
//    that digit once it has read the record before it. Every byte is read, and checked, by the
//    one worker whose part holds it.
// 2. Each worker is a fork of the run made after the grammar, the input and "flat.out" are
//    open and the header is flushed: the settings, pools, the output record, the attachments,
//    the index and the streams are its own copies; the streams read with pread, so their
//    shared descriptors share no position. The index file is shared: the parent writes its
//    cached pages into it before the fork, and after the scan the index keeps the attachment
//    entries in a table of its own in memory, so no worker changes a page. A
//    worker waits for a byte on the start pipe, so that no part is converted unless every
//    worker could be made.
// 3. A worker forgets the parent's temporary files (the index file is the parent's to delete),
//    holds no run lock of its own to release (it never tears the run down), makes none of its
//    own (after the scan the index writes nothing), and ends, also after a fatal error, through
//    worker_exit: its lines and standard output and error are flushed into its spools, and no
//    exit handler of the parent's runs (nor an exit function that a harness set, which would
//    carry the worker back into the harness).
// 4. The input is cut into several parts for each worker (kPartsPerWorker), and worker k
//    converts parts k, k + workers, ... in turn, each with the loop bounded to it and with its
//    own spools, so that the parts' costs even out between the workers and the parent copies
//    the lines of the earlier parts while the later ones are converted. The parent takes the
//    parts in order. A worker's results (how the loop over a part ended, the individuals it
//    wrote, its wrong links) come through a pipe of its own, one after the other; a pipe that
//    ends before a part's result tells that its worker ended there, and its exit status says
//    how.

namespace {

constexpr size_t kCopyBlock = 256 * 1024;
constexpr int kWorkerFailed = kFatalStatus;

// A part and what its worker writes for it: its lines (none for the first part, whose lines
// go straight into "flat.out"), its standard output and its standard error.
struct Part {
  int lines = -1;
  int out = -1;
  int err = -1;
};

// A worker process and the read end of the pipe of its results, one for each of its parts.
struct Worker {
  int pid = -1;
  int result = -1;
};

// How the loop over a part ended, and what the parent adds up.
struct Result {
  bool ended = false;  // the loop ended before the end of its part: the run ends with it
  LoopEnd end;
  int64_t written = 0;
  WrongLinkPart wrong;
};

void put_number(std::string* to, int64_t n) {
  to->append(reinterpret_cast<const char*>(&n), sizeof n);
}

void put_text(std::string* to, const std::string& text) {
  put_number(to, static_cast<int64_t>(text.size()));
  to->append(text);
}

std::string encode(const Result& r) {
  std::string bytes;
  for (int64_t n : {int64_t{r.ended}, int64_t{r.end.eof}, r.end.position, r.written, r.wrong.count,
                    int64_t{r.wrong.any}, int64_t{r.wrong.known}, int64_t{r.wrong.order.volume},
                    r.wrong.order.position, r.wrong.order.inRecord, r.wrong.line.recordPosition,
                    r.wrong.line.lineInRecord}) {
    put_number(&bytes, n);
  }
  for (const std::string* t :
       {&r.wrong.line.path, &r.wrong.line.text, &r.wrong.text, &r.wrong.tag}) {
    put_text(&bytes, *t);
  }
  return bytes;
}

class Decoder {
 public:
  explicit Decoder(const std::string& bytes) : bytes_(bytes) {}
  int64_t number() {
    int64_t n = 0;
    if (at_ + sizeof n > bytes_.size()) {
      failed_ = true;
      return 0;
    }
    std::memcpy(&n, bytes_.data() + at_, sizeof n);
    at_ += sizeof n;
    return n;
  }
  std::string text() {
    const int64_t n = number();
    if (failed_ || n < 0 || static_cast<uint64_t>(n) > bytes_.size() - at_) {
      failed_ = true;
      return "";
    }
    std::string t = bytes_.substr(at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return t;
  }
  bool whole() const { return !failed_ && at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

bool decode(const std::string& bytes, Result* r) {
  Decoder d(bytes);
  r->ended = d.number() != 0;
  r->end.eof = d.number() != 0;
  r->end.position = d.number();
  r->written = d.number();
  r->wrong.count = d.number();
  r->wrong.any = d.number() != 0;
  r->wrong.known = d.number() != 0;
  r->wrong.order.volume = static_cast<int16_t>(d.number());
  r->wrong.order.position = d.number();
  r->wrong.order.inRecord = d.number();
  r->wrong.line.recordPosition = d.number();
  r->wrong.line.lineInRecord = d.number();
  r->wrong.line.path = d.text();
  r->wrong.line.text = d.text();
  r->wrong.text = d.text();
  r->wrong.tag = d.text();
  return d.whole();
}

// Reads exactly `size` bytes from the pipe `fd`; false at its end (the worker is gone).
bool read_exactly(int fd, char* to, size_t size) {
  while (size > 0) {
    const int64_t n = process_read_at(fd, to, size, -1);
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The next result of the pipe `fd`, sent by send_result; false when the worker ended first.
bool read_result(int fd, std::string* bytes) {
  int64_t size = 0;
  if (!read_exactly(fd, reinterpret_cast<char*>(&size), sizeof size) || size < 0) return false;
  bytes->resize(static_cast<size_t>(size));
  return read_exactly(fd, bytes->data(), bytes->size());
}

void send_result(int fd, const Result& r) {
  std::string bytes;
  const std::string body = encode(r);
  put_number(&bytes, static_cast<int64_t>(body.size()));
  bytes += body;
  process_write_all(fd, bytes.data(), bytes.size());
}

// The bytes of the spool `fd` written to the descriptor `to`.
void replay(int fd, int to) {
  static char block[kCopyBlock];
  for (int64_t at = 0;;) {
    const int64_t n = process_read_at(fd, block, sizeof block, at);
    if (n <= 0) return;
    if (!process_write_all(to, block, static_cast<size_t>(n))) return;
    at += n;
  }
}

// The lines of the spool `fd` appended to "flat.out", checked as the one loop checks its writes:
// copied inside the kernel as far as that goes, and the rest written through the stream, where
// a failure is met and reported as the one loop would report it.
void append_lines(const ParallelRun& run, int fd) {
  static char block[kCopyBlock];
  int64_t at = 0;
  if (stream_flush(run.output) == 0) {
    at = process_copy(fd, process_spool_length(fd), run.output->fd);
    if (at > 0) stream_seek(run.output, stream_length(run.output));
  }
  run.checkOutput();
  for (;;) {
    const int64_t n = process_read_at(fd, block, sizeof block, at);
    if (n <= 0) return;
    stream_write(run.output, block, static_cast<size_t>(n));
    run.checkOutput();
    at += n;
  }
}

void close_part(Part* p) {
  for (int* fd : {&p->lines, &p->out, &p->err}) {
    process_close(*fd);
    *fd = -1;
  }
}

ByteStream* g_workerLines = nullptr;  // in a worker: the stream its lines go to

// How a worker ends, with `status` (0 after its part, or that of a fatal error).
[[noreturn]] void worker_exit(int status) {
  if (g_workerLines != nullptr) stream_flush(g_workerLines);
  std::fflush(stdout);
  std::fflush(stderr);
  process_exit_now(status);
}

// Every worker killed (or, when it has ended, waited for), and the signal handler told that
// none is left.
void kill_all(std::vector<Worker>& workers) {
  interrupt_set_workers(nullptr, 0);
  for (Worker& w : workers) {
    process_kill(w.pid);
    w.pid = -1;
    process_close(w.result);
    w.result = -1;
  }
}

void tell_handler(const std::vector<Worker>& workers) {
  std::vector<int> pids;
  for (const Worker& w : workers) {
    if (w.pid > 0) pids.push_back(w.pid);
  }
  interrupt_set_workers(pids.data(), static_cast<int>(pids.size()));
}

// The body of worker `k` of `count`: converts the parts k, k + count, k + 2 count, ... in turn,
// sends the result of each, and ends the process.
[[noreturn]] void work(const ParallelRun& run, const std::vector<Part>& parts, size_t k,
                       size_t count, int startRead, int resultWrite) {
  interrupt_install_worker();
  if (run.indexFile[0] != '\0') file_forget_at_exit(run.indexFile);
  app_set_exit(worker_exit);
  interrupt_release();
  char go = 0;
  if (process_read_at(startRead, &go, 1, -1) != 1) process_exit_now(0);
  diagnostics_progress_off();
  for (size_t j = k; j < parts.size(); j += count) {
    const Part& part = parts[j];
    std::fflush(stdout);
    std::fflush(stderr);
    ByteStream* out = j > 0 ? stream_open_writer(part.lines) : run.output;
    // Each part's loop reads the grammar again, as the one loop reads it once.
    if (out == nullptr || !process_redirect(part.out, 1) || !process_redirect(part.err, 2) ||
        stream_seek(run.input, run.starts[j]) != 0 || stream_seek(run.grammar, 0) != 0) {
      std::fprintf(stderr, "pedirows: a worker of the parallel record loop could not be set up\n");
      worker_exit(kWorkerFailed);
    }
    g_workerLines = out;
    if (j > 0) run.useOutput(out);
    const int64_t before = diagnostics_written();
    const bool last = j + 1 == parts.size();
    record_loop_set_stop(last ? -1 : run.starts[j + 1]);
    const int16_t status = record_loop(run.grammar, run.input);
    record_loop_set_stop(-1);
    if (stream_flush(out) != 0) run.checkOutput();
    std::fflush(stdout);
    std::fflush(stderr);
    Result r;
    r.ended = last || status != kReadMore;
    r.end = {stream_eof(run.input), stream_tell(run.input)};
    r.written = diagnostics_written() - before;
    r.wrong = family_actions_take_wrong_part();
    if (j > 0) {
      g_workerLines = nullptr;
      stream_close(out);  // its spool stays open in the parent
    }
    send_result(resultWrite, r);
    if (r.ended) break;
  }
  worker_exit(0);
}

// An action line as the walk sees one: its tag begins with the sign.
bool is_action(const GedNode* line) {
  const char* tag = gednode_tag(line);
  return tag != nullptr && (tag[0] == '+' || tag[0] == '-');
}

// Whether any line below `line` is an action line.
bool action_below(const GedNode* line) {
  std::vector<const GedNode*> pending;
  if (line->firstChild != nullptr) pending.push_back(line->firstChild);
  while (!pending.empty()) {
    const GedNode* n = pending.back();
    pending.pop_back();
    if (is_action(n)) return true;
    if (n->nextSibling != nullptr) pending.push_back(n->nextSibling);
    if (n->firstChild != nullptr) pending.push_back(n->firstChild);
  }
  return false;
}

}  // namespace

int parallel_workers(const char* setting, int64_t inputLength, int cpus) {
  if (setting != nullptr && setting[0] != '\0') {
    char* end = nullptr;
    const long n = std::strtol(setting, &end, 10);
    if (*end == '\0' && n >= 1 && n <= kMostWorkers) return static_cast<int>(n);
  }
  if (inputLength < kParallelInput) return 1;
  return cpus < kDefaultMostWorkers ? (cpus > 1 ? cpus : 1) : kDefaultMostWorkers;
}

bool parallel_grammar_keeps_records(const GedNode* grammar) {
  if (grammar == nullptr) return false;
  for (const GedNode* g = grammar->firstChild; g != nullptr; g = g->nextSibling) {
    if (!action_below(g)) continue;
    const GedNode* lastPlus = nullptr;
    for (const GedNode* a = g->firstChild; a != nullptr; a = a->nextSibling) {
      const char* tag = gednode_tag(a);
      if (tag != nullptr && tag[0] == '+') lastPlus = a;
    }
    if (lastPlus == nullptr) return false;
    const char* name = gednode_value(lastPlus);
    constexpr char kWrite[] = "writeRecord";
    if (name == nullptr || std::strncmp(name, kWrite, sizeof kWrite - 1) != 0 ||
        ged_in_word(name[sizeof kWrite - 1])) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> parallel_worked_tags(const GedNode* grammar) {
  std::vector<std::string> tags;
  if (grammar == nullptr) return tags;
  for (const GedNode* g = grammar->firstChild; g != nullptr; g = g->nextSibling) {
    const char* tag = gednode_tag(g);
    if (tag == nullptr || !action_below(g)) continue;
    size_t n = 0;
    while (ged_in_word(tag[n])) ++n;
    tags.emplace_back(tag, n);
  }
  return tags;
}

// The first digits of the level-0 lines in the file open as `fd` from byte `from` on (design
// note 1) whose tag, after the blanks and an identifier, is one of `tags` (any when empty):
// until `most` are found or the bytes from `until` on are reached (-1: the end). A scan from
// inside the file waits for a line end first.
std::vector<int64_t> worked_records(int fd, int64_t from, int64_t until, size_t most,
                                    const std::vector<std::string>& tags) {
  enum class At { kLine, kBetween, kDigits, kBlanks, kXref, kXrefBlanks, kTag };
  At at = from == 0 ? At::kBetween : At::kLine;
  std::vector<int64_t> worked;
  int64_t recordAt = 0;
  bool zero = true;
  std::string tag;
  static unsigned char block[64 * 1024];
  for (int64_t pos = from; worked.size() < most && (until < 0 || pos < until);) {
    const int64_t want = until < 0 ? static_cast<int64_t>(sizeof block)
                                   : std::min<int64_t>(sizeof block, until - pos);
    const int64_t n = process_read_at(fd, block, static_cast<size_t>(want), pos);
    if (n <= 0) break;
    const unsigned char* const end = block + n;
    for (const unsigned char* p = block; p < end && worked.size() < most; ++p) {
      const unsigned char c = *p;
      const bool lineEnd = c == '\r' || c == '\n';
      switch (at) {
        case At::kLine:
          if (!lineEnd) {
            // A run of bytes above CR at once (a tab or a NUL is passed over alone).
            if (c > '\r') p = bytes_find_at_most_cr(p + 1, end) - 1;
            continue;
          }
          at = At::kBetween;
          break;
        case At::kBetween:
          if (ged_is_digit(static_cast<char>(c))) {
            at = At::kDigits;
            recordAt = pos + (p - block);
            zero = c == '0';
          }
          break;
        case At::kDigits:
          if (ged_is_digit(static_cast<char>(c))) {
            zero = zero && c == '0';
          } else if (lineEnd) {
            at = At::kBetween;
          } else {
            at = zero ? At::kBlanks : At::kLine;
            tag.clear();
            if (zero) --p;  // this byte begins the rest of the line
          }
          break;
        case At::kBlanks:
        case At::kXrefBlanks:
          if (c == ' ' || c == '\t') break;
          if (lineEnd) {
            at = At::kBetween;
          } else if (c == '@' && at == At::kBlanks) {
            at = At::kXref;
          } else {
            at = At::kTag;
            --p;
          }
          break;
        case At::kXref:
          if (lineEnd) {
            at = At::kBetween;
          } else if (c == '@') {
            at = At::kXrefBlanks;
          }
          break;
        case At::kTag:
          if (c > ' ' && tag.size() < 32) {
            tag.push_back(static_cast<char>(c));
            break;
          }
          if (tags.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) {
            worked.push_back(recordAt);
          }
          at = lineEnd ? At::kBetween : At::kLine;
          break;
      }
    }
    pos += n;
  }
  return worked;
}

std::vector<int64_t> parallel_split(int fd, int parts, const std::vector<std::string>& tags) {
  std::vector<int64_t> starts{0};
  const int64_t length = process_spool_length(fd);
  if (parts < 2 || length <= 0) return starts;
  constexpr int64_t kSamples = 128;
  constexpr int64_t kSampleBytes = 16 * 1024;
  if (length <= kSamples * kSampleBytes) {
    // A small file is read whole: its parts hold equal numbers of such records.
    const std::vector<int64_t> worked = worked_records(fd, 0, -1, SIZE_MAX, tags);
    const size_t count = worked.size();
    const size_t shares = std::min(count, static_cast<size_t>(parts));
    for (size_t k = 1; k < shares; ++k) {
      if (worked[count * k / shares] > starts.back()) starts.push_back(worked[count * k / shares]);
    }
    return starts;
  }
  // A large one is sampled: the records counted in short windows spread over it tell where
  // each share ends, and a part begins at the first such record from there.
  std::vector<int64_t> density(kSamples);
  int64_t total = 0;
  for (int64_t i = 0; i < kSamples; ++i) {
    const int64_t from = length / kSamples * i;
    density[i] = static_cast<int64_t>(
        worked_records(fd, from, from + kSampleBytes, SIZE_MAX, tags).size());
    total += density[i];
  }
  int64_t sum = 0;
  int k = 1;
  for (int64_t i = 0; i < kSamples && k < parts; ++i) {
    sum += density[i];
    while (k < parts && sum * parts >= total * k && total > 0) {
      const std::vector<int64_t> next =
          worked_records(fd, length / kSamples * (i + 1), -1, 1, tags);
      if (!next.empty() && next[0] > starts.back()) starts.push_back(next[0]);
      ++k;
    }
  }
  return starts;
}

bool parallel_record_loop(const ParallelRun& run, LoopEnd* end) {
  std::vector<Part> parts(run.starts.size());
  const size_t count = std::min(parts.size(), static_cast<size_t>(run.workers));
  std::vector<Worker> workers(count);
  bool made = true;
  for (size_t j = 0; j < parts.size() && made; ++j) {
    Part& p = parts[j];
    p.out = process_spool();
    p.err = process_spool();
    if (j > 0) p.lines = process_spool();
    made = p.out >= 0 && p.err >= 0 && (j == 0 || p.lines >= 0);
  }
  int start[2] = {-1, -1};
  made = made && process_pipe(start);
  std::fflush(stdout);
  std::fflush(stderr);
  for (size_t k = 0; k < count && made; ++k) {
    int result[2];
    if (!process_pipe(result)) {
      made = false;
      break;
    }
    const int pid = process_fork();
    if (pid == 0) {
      process_close(start[1]);
      process_close(result[0]);
      work(run, parts, k, count, start[0], result[1]);
    }
    process_close(result[1]);
    workers[k].result = result[0];
    workers[k].pid = pid;
    made = pid > 0;
    tell_handler(workers);
  }
  if (made) {
    const std::string go(count, 'g');
    made = process_write_all(start[1], go.data(), go.size());
  }
  process_close(start[0]);
  process_close(start[1]);
  auto close_parts = [&parts] {
    for (Part& p : parts) close_part(&p);
  };
  if (!made) {
    kill_all(workers);
    close_parts();
    return false;
  }

  int64_t written = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    Worker& w = workers[j % count];
    std::string bytes;
    Result r;
    const bool finished = read_result(w.result, &bytes) && decode(bytes, &r);
    int status = 0;
    if (!finished) {
      status = process_wait(w.pid);
      w.pid = -1;
      if (status > 128 && status < 128 + 65) {
        kill_all(workers);
        interrupt_end_by(status - 128);
      }
    }
    if (j == 0) {
      // The first part's lines are in "flat.out" already: the parent's stream goes on at its end.
      stream_seek(run.output, stream_length(run.output));
    } else {
      append_lines(run, parts[j].lines);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    replay(parts[j].out, 1);
    replay(parts[j].err, 2);
    close_part(&parts[j]);
    if (!finished) {
      kill_all(workers);
      close_parts();
      app_exit(status == 0 ? kFatalStatus : status);
    }
    family_actions_add_wrong_part(r.wrong);
    written += r.written;
    diagnostics_progress_at(written, r.end.position);
    if (r.ended) {
      kill_all(workers);
      close_parts();
      *end = r.end;
      return true;
    }
  }
  kill_all(workers);
  close_parts();
  *end = LoopEnd{};
  return true;
}
