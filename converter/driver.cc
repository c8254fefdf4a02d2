#include "converter/driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "converter/app_errors.h"
#include "converter/diagnostics.h"
#include "converter/family_actions.h"
#include "converter/field_actions.h"
#include "converter/flat_record.h"
#include "gedcom/gederror.h"
#include "gedcom/grammar.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"
#include "platform/path_parts.h"
#include "xrefindex/gedhash.h"

namespace {

constexpr size_t kMaxPath = 127;
constexpr size_t kMaxControl = 4;
constexpr uint32_t kTableSize = 201;
constexpr uint32_t kBudget = 20000;
constexpr uint16_t kRunPoolBlock = 5000;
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

bool readable(const std::string& path) {
  ByteStream* s = stream_open(path.c_str(), "rb");
  if (s == nullptr) return false;
  stream_close(s);
  return true;
}

// writeRecord, counting the individuals written for the progress shown on a terminal.
int16_t write_and_count(GedNode* node, char* argument) {
  int16_t status = writeRecord(node, argument);
  diagnostics_progress();
  return status;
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
  if (argc < 3) {
    for (const char* line : kUsage) std::fputs(line, stdout);
    std::fflush(stdout);
    return kFatalStatus;
  }
  std::string inputPath(argv[1], strnlen(argv[1], kMaxPath));
  std::string control(argv[2], strnlen(argv[2], kMaxControl));
  app_set_fatal_hook(diagnostics_report);
  const int status = driver_convert(inputPath.c_str(), control.c_str());
  if (status == 0) {
    const WrongLinks& wrong = family_actions_wrong_links();
    diagnostics_wrong_links(wrong.count, wrong.where, wrong.text, wrong.tag);
  }
  return status;
}

int driver_convert(const char* inputPath, const char* control) {
  field_actions_set_control_number(control);

  MemPool* remembered = mempool_current();
  MemPool* runPool = mempool_create_or_report(kRunPoolBlock, kNodeSize);
  if (runPool == nullptr) return kFatalStatus;
  mempool_set_current(runPool);

  diagnostics_watch_scan(&g_index);
  gedhash_build(&g_index, inputPath, nullptr, kTableSize, kBudget);
  family_actions_set_index(&g_index);

  // The application's handler ends the process when a file cannot be opened; a handler that
  // returns gets a run that stops here with everything it made released.
  ByteStream* grammar = nullptr;
  ByteStream* input = nullptr;
  ByteStream* output = nullptr;
  auto teardown = [&] {
    for (ByteStream* s : {grammar, input, output}) {
      if (s != nullptr) stream_close(s);
    }
    flat_record_set_output(nullptr);
    gedhash_destroy(&g_index);
    mempool_set_current(runPool);
    mempool_destroy();
    mempool_set_current(remembered);
  };
  const char* grammarPath = driver_grammar_path();
  std::vector<std::string> alsoTried = driver_grammar_places();
  alsoTried.erase(alsoTried.begin());  // the name itself, which the message names
  diagnostics_watch_open(grammarPath, alsoTried);
  grammar = gedhash_open_file(grammarPath, "rb");
  if (grammar != nullptr) {
    diagnostics_watch_open(inputPath);
    input = gedhash_open_volumes(&g_index);  // the named file and the volumes the scan read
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
  diagnostics_watch_loop(grammar, grammarPath, input, inputPath);
  record_loop_set_record_end(family_actions_record_end);
  record_loop(grammar, input);
  record_loop_set_record_end(nullptr);
  diagnostics_finish();

  teardown();
  return 0;
}
