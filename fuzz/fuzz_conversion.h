// fuzz/fuzz_conversion.h
// Whole conversions inside the fuzzing process: driver_convert in the scratch directory with an
// error handler and an exit of the harness's own, so that a fatal error ends the run and not the
// process. What a run leaves behind (pools of a run cut short, attachments a grammar never
// released, open streams and index files) is released before the next run: the platform calls
// that hand them out are wrapped at link time and counted.
#pragma once
#include <string>
#include <vector>

enum class Answer {
  kApplication,  // the application's handler: the numbers it ignores go on, the others end the run
  kCarryOn,      // every number is recorded and answered 1 (201 from 500), as the library's default
};

struct ConversionRun {
  bool completed = false;     // driver_convert returned
  int status = -1;            // what it returned, or the status the run was ended with
  std::vector<int> reports;   // every number reported, in order
  int fatalNumber = 0;        // the number that ended the run; 0 for a family action's message
  std::string out;            // what the run wrote on standard output
  bool flatExists = false;
  std::string flat;           // "flat.out" as the run left it (flushed, as the exit would)
  std::vector<std::string> indexFiles;  // GDH files present when driver_convert returned
};

// Converts `gedcom` (cut into volumes at kVolumeMark) with the grammar `grammar` and control
// number 17, answering reports as `answer` says.
ConversionRun fuzz_convert(const std::string& gedcom, const std::string& grammar, Answer answer);

// The invariants every run holds: it ends with status 0 or with one message of the handler (or
// of a family action) and nothing else on standard output; every line of "flat.out" is 256
// bytes ending in CR LF, the first the header; a completed run leaves no index file.
void fuzz_check_run(const ConversionRun& run, Answer answer);
