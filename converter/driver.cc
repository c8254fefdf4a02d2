#include "converter/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "converter/app_errors.h"
#include "converter/diagnostics.h"
#include "converter/family_actions.h"
#include "converter/field_actions.h"
#include "converter/flat_record.h"
#include "converter/parallel_loop.h"
#include "gedcom/gederror.h"
#include "gedcom/grammar.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"
#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/path_parts.h"
#include "platform/process.h"
#include "platform/run_lock.h"
#include "platform/terminal.h"
#include "xrefindex/gedhash.h"

namespace {

constexpr size_t kMaxPath = 127;
constexpr size_t kMaxControl = 4;
constexpr uint32_t kTableSize = 201;
constexpr uint32_t kBudget = 20000;
constexpr uint16_t kRunPoolBlock = 5000;
// The record loop reads its input onward, stepping back within a line: two kept blocks serve
// it, and a small file's run touches no more memory for them than 64 KiB.
constexpr int kLoopInputBlocks = 2;
constexpr const char* kGrammarName = "pedirows.grm";

const char* const kUsage[] = {
    "Proper command: pedirows.exe gedcom.ged Control#\n",
    "Where the Control# is a 1 to 4-digit number to identify the submitter.\n",
    "\r\n",
    "Pedirows copies a GEDCOM file to a flat file called flat.out.\n",
    "\r\n",
    "The soundex number generated is the Daitch-Mokotoff Soundex Code\r\n",
    "\r\n",
};

XrefIndex g_index;
ByteStream* g_output = nullptr;  // "flat.out" while the run writes it
bool g_outputFailed = false;     // its failure has been reported: once is enough
int64_t g_trailerEnd = -1;       // where the scan met "TRLR" in its volume; -1 when it did not
ByteStream* g_input = nullptr;   // the record loop's input, over every volume the scan read

bool readable(const std::string& path) {
  ByteStream* s = stream_open(path.c_str(), "rb");
  if (s == nullptr) return false;
  stream_close(s);
  return true;
}

// Reports `number` for a failure the driver has already explained on standard error, so the
// handler's message is not followed by a second account of it.
void report_explained(int16_t number) {
  app_set_fatal_hook(nullptr);
  ged_report_error(number, nullptr);
}

// The first failed write, flush or close of "flat.out" (whose reason is `reason`): the file is
// cut back to its last whole line, which the next run can trust, and the run ends with 109. The
// stream writes nothing more, also not at exit. `out` is none once the stream is closed.
void output_failed(ByteStream* out, int reason) {
  if (g_outputFailed) return;
  g_outputFailed = true;
  if (out != nullptr) stream_cut(out, stream_tell(out) / kLineLength * kLineLength);
  diagnostics_finish();
  std::fprintf(stderr,
               "pedirows: cannot write flat.out: %s; it holds the whole lines written before\n",
               std::strerror(reason));
  report_explained(kErrWriteRecord);
}

// The input ended, in the file `volume` after `length` bytes, before the trailer that the scan
// found.
void say_cut_short(int volume, int64_t length) {
  const std::string path = gedhash_volume_path(&g_index, static_cast<int16_t>(volume));
  std::fprintf(stderr,
               "pedirows: %s ended after %lld bytes, before the trailer that the scan found: it "
               "was truncated or replaced during the conversion; flat.out is incomplete\n",
               terminal_escape(path).c_str(), static_cast<long long>(length));
}

// The fatal hook of a run. A file of the input that is shorter now than when the conversion
// opened it explains whatever a fetch or the reader met after its end (a record not found, a
// line cut short), so that is said in place of the place of the error.
void report_fatal(int number) {
  int64_t length = 0;
  const int volume = g_input != nullptr ? stream_file_shrunk(g_input, &length) : -1;
  if (volume < 0) {
    diagnostics_report(number);
    return;
  }
  diagnostics_finish();
  say_cut_short(volume - 1, length);
}

void check_output() {
  if (g_output != nullptr && stream_error(g_output)) {
    output_failed(g_output, stream_error_number(g_output));
  }
}

// writeRecord, checking "flat.out" after each record and counting the individuals written for
// the progress shown on a terminal.
int16_t write_and_count(GedNode* node, char* argument) {
  int16_t status = writeRecord(node, argument);
  check_output();
  diagnostics_progress();
  return status;
}

// A failed allocation of operator new, reported as the pools report theirs. A handler that
// returns (the quiet one while a failure is being explained) cannot give memory back, and no
// exception may escape: the run ends here.
void out_of_memory() {
  ged_report_error(kErrNoPoolMemory, nullptr);
  char message[80];
  app_error_message(kErrNoPoolMemory, message);
  app_fatal(message);
}

void stream_out_of_memory() { ged_report_error(kErrNoPoolMemory, nullptr); }

// The output of this process from now on: a worker of the parallel loop writes a spool.
void use_output(ByteStream* out) {
  flat_record_set_output(out);
  g_output = out;
}

bool g_grammarReported = false;
int16_t note_grammar_report(int16_t, GedNode*) {
  g_grammarReported = true;
  return 1;
}

// Whether the grammar read from `grammar` lets records be converted apart, with the tags of the
// records it works on in `tags`; the stream is set back to its start. A grammar that cannot be
// read without a report (a fault, a lack of memory) is left to the one loop, which reports it
// as it always does.
bool grammar_lets_records_apart(ByteStream* grammar, std::vector<std::string>* tags) {
  const ErrorHandler outer = ged_error_handler();
  g_grammarReported = false;
  ged_set_error_handler(note_grammar_report);
  MemPool* remembered = mempool_current();
  bool apart = false;
  if (MemPool* pool = mempool_create_or_report(kRunPoolBlock, kNodeSize)) {
    mempool_set_current(pool);
    const GedNode* root = grammar_load(grammar);
    apart = !g_grammarReported && parallel_grammar_keeps_records(root);
    *tags = parallel_worked_tags(root);
    mempool_destroy();
  }
  mempool_set_current(remembered);
  ged_set_error_handler(outer);
  return stream_seek(grammar, 0) == 0 && apart;
}

// Whether the record loop may be spread over workers: no test has armed a fault (their counts
// follow the one loop), the reports go to the application's handler (another one, a harness's,
// may watch them in this process, where a worker's reports never arrive), the input is one
// file whose trailer the scan found, the index keeps the attachment entries apart (so the loop
// never writes it) and its file holds every entry (the workers read it), "flat.out" holds all
// it was given, and the grammar keeps each record's work to itself.
bool parallel_allowed(ByteStream* grammar, ByteStream* output, std::vector<std::string>* tags) {
  return !platform_faults_possible() && ged_error_handler() == app_error_handler &&
         g_trailerEnd >= 0 && g_index.trailerVolume == -1 && g_index.keepApart &&
         stream_flush(output) == 0 && grammar_lets_records_apart(grammar, tags) &&
         gedhash_flush(&g_index) == 1;
}

// The record loop: spread over workers when PEDIROWS_THREADS or the machine and the input's
// size ask for more than one and the run allows it, else the one loop. Where the loop's input
// stopped.
LoopEnd run_record_loop(ByteStream* grammar, ByteStream* input, ByteStream* output) {
  const int64_t length = stream_length(input);
  const int workers =
      parallel_workers(std::getenv("PEDIROWS_THREADS"), length, process_online_cpus());
  std::vector<std::string> tags;
  if (workers > 1 && parallel_allowed(grammar, output, &tags)) {
    const int parts = std::min(workers * kPartsPerWorker, kMostParts);
    ParallelRun run{grammar, input, output, parallel_split(input->fd, parts, tags), workers,
                    g_index.fileName.c_str(), use_output, check_output};
    LoopEnd end;
    if (run.starts.size() > 1 && parallel_record_loop(run, &end)) return end;
  }
  record_loop(grammar, input);
  return {stream_eof(input), stream_tell(input)};
}

void write_header(ByteStream* out) {
  char line[kLineLength];
  char* at = line;
  for (const ColumnSpec& c : kColumns) {
    at += std::snprintf(at, static_cast<size_t>(line + sizeof line - at), "%-*.*s ", c.width,
                        c.width, c.header);
  }
  *at++ = '\r';
  *at++ = '\n';
  stream_write(out, line, static_cast<size_t>(at - line));
}

}  // namespace

std::vector<std::string> driver_grammar_places() {
  std::vector<std::string> places{kGrammarName};
  std::string dir = path_program_directory();
  if (!dir.empty()) {
    for (const char* relative : {"", "../share/pedirows/"}) places.push_back(dir + relative + kGrammarName);
  }
  return places;
}

const char* driver_grammar_path() {
  static std::string found;
  for (const std::string& place : driver_grammar_places()) {
    if (readable(place)) {
      found = place;
      return found.c_str();
    }
  }
  return kGrammarName;
}

int driver_run(int argc, char** argv) {
  ged_set_error_handler(app_error_handler);
  // It answers a grammar line that finds no record line with 1 and nothing more.
  ged_declare_ignored(app_error_handler, kErrNoRecordNode);
  if (argc < 3) {
    for (const char* line : kUsage) std::fputs(line, stdout);
    std::fflush(stdout);
    return kFatalStatus;
  }
  interrupt_install();
  std::set_new_handler(out_of_memory);
  std::string inputPath(argv[1], strnlen(argv[1], kMaxPath));
  std::string control(argv[2], strnlen(argv[2], kMaxControl));
  if (argv[1][inputPath.size()] != '\0') {
    std::fprintf(stderr, "pedirows: the input path is longer than %zu bytes; only its first %zu "
                         "are used: %s\n", kMaxPath, kMaxPath, terminal_escape(inputPath).c_str());
  }
  app_set_fatal_hook(report_fatal);
  const int status = driver_convert(inputPath.c_str(), control.c_str());
  if (status == 0) {
    const WrongLinks& wrong = family_actions_wrong_links();
    diagnostics_wrong_links(wrong.count, wrong.where, wrong.text, wrong.tag);
  }
  return status;
}

int driver_convert(const char* inputPath, const char* control) {
  field_actions_set_control_number(control);
  g_outputFailed = false;
  stream_set_memory_hook(stream_out_of_memory);

  // The input is read twice, by the scan and then by the conversion and its fetches: a FIFO or
  // a device would give its bytes once, or never end. A missing file is the scan's to report.
  const std::string notRegular = diagnostics_not_regular(inputPath);
  if (!notRegular.empty()) {
    std::fprintf(stderr, "pedirows: %s %s\n", terminal_escape(inputPath).c_str(),
                 notRegular.c_str());
    report_explained(kErrFileOpen);
    return kFatalStatus;
  }
  // Taken before the scan, which a second run in the directory must not get through to empty
  // "flat.out" after the first run's lines; it creates nothing, so "flat.out" is made or emptied
  // only where the run opens it.
  const RunLock lock = run_lock_take(".");
  if (lock == RunLock::kBusy) {
    std::fprintf(stderr, "pedirows: another conversion is writing flat.out in this directory; "
                         "run this one when it has ended, or in another directory\n");
    report_explained(kErrFileOpen);
    return kFatalStatus;
  }
  if (lock == RunLock::kNone) {
    std::fprintf(stderr, "pedirows: cannot make sure that no other conversion writes flat.out in "
                         "this directory (it cannot be locked: %s); this one goes on\n",
                 std::strerror(platform_last_error()));
  }

  MemPool* remembered = mempool_current();
  MemPool* runPool = mempool_create_or_report(kRunPoolBlock, kNodeSize);
  if (runPool == nullptr) {
    run_lock_release();
    return kFatalStatus;
  }
  mempool_set_current(runPool);

  diagnostics_watch_scan(&g_index);
  // Where the record loop may be spread over workers, the scan reads the input beside the
  // thread that indexes it, on a second CPU.
  g_index.readerFrom =
      parallel_workers(std::getenv("PEDIROWS_THREADS"), kParallelInput, process_online_cpus()) > 1
          ? kParallelInput
          : -1;
  XrefIndex* built = gedhash_build(&g_index, inputPath, nullptr, kTableSize, kBudget);
  g_trailerEnd = built != nullptr && g_index.input != nullptr ? stream_tell(g_index.input) : -1;
  family_actions_set_index(&g_index);

  // The application's handler ends the process when a file cannot be opened; a handler that
  // returns gets a run that stops here with everything it made released.
  ByteStream* grammar = nullptr;
  ByteStream* input = nullptr;
  ByteStream* output = nullptr;
  // Closes the three files and ends the index; false when "flat.out" could not be closed.
  auto teardown = [&] {
    g_output = nullptr;
    g_input = nullptr;
    interrupt_cut_output(-1, 0);
    flat_record_set_output(nullptr);
    bool closed = true;
    for (ByteStream* s : {grammar, input, output}) {
      if (s != nullptr && stream_close(s) != 0 && s == output) closed = false;
    }
    run_lock_release();
    if (!closed) output_failed(nullptr, platform_last_error());
    gedhash_destroy(&g_index);
    mempool_set_current(runPool);
    mempool_destroy();
    mempool_set_current(remembered);
    return closed;
  };
  const char* grammarPath = driver_grammar_path();
  std::vector<std::string> alsoTried = driver_grammar_places();
  alsoTried.erase(alsoTried.begin());  // the name itself, which the message names
  diagnostics_watch_open(grammarPath, alsoTried);
  grammar = gedhash_open_file(grammarPath, "rb");
  if (grammar != nullptr) {
    diagnostics_watch_open(inputPath);
    // The named file and the volumes the scan read.
    input = gedhash_open_volumes(&g_index, kLoopInputBlocks);
    g_input = input;
  }
  if (input != nullptr) {
    diagnostics_watch_open("flat.out");
    output = gedhash_open_file("flat.out", "wb");
  }
  if (output == nullptr) {
    teardown();
    return kFatalStatus;
  }
  flat_record_set_output(output);
  g_output = output;
  interrupt_cut_output(output->fd, kLineLength);

  action_register("expand", expand);
  action_register("shrink", shrink);
  action_register("expand_spouse", expand_spouse);
  action_register("storeName", storeName);
  action_register("storeSex", storeSex);
  action_register("storeDate", storeDate);
  action_register("storePlace", storePlace);
  action_register("writeRecord", write_and_count);
  action_register("storexref", storexref);

  write_header(output);
  check_output();
  diagnostics_watch_loop(grammar, grammarPath, input, inputPath);
  record_loop_set_record_end(family_actions_record_end);
  const LoopEnd loopEnd = run_record_loop(grammar, input, output);
  record_loop_set_record_end(nullptr);
  diagnostics_finish();
  // The last lines are still buffered: their write is checked before the close.
  if (stream_flush(output) != 0) check_output();

  // The conversion met the end of the input before the trailer that the scan found: in an
  // earlier volume than the trailer's (the last one read), or in that one before it.
  int64_t offset = 0;
  const int volume = stream_file_at(input, loopEnd.position, &offset) - 1;
  if (g_trailerEnd >= 0 && loopEnd.eof &&
      (volume < g_index.trailerVolume || offset < g_trailerEnd)) {
    // Its length now, where the loop read only up to a block's end of what was there.
    int64_t length = 0;
    const int shrunk = stream_file_shrunk(input, &length);
    if (shrunk >= 0) {
      say_cut_short(shrunk - 1, length);
    } else {
      say_cut_short(volume, offset);
    }
    teardown();
    return kFatalStatus;
  }
  return teardown() ? 0 : kFatalStatus;
}
