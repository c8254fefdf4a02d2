// converter/parallel_loop.h
// The record loop spread over worker processes. The input is cut into parts where the one loop
// would begin a record anyway (the first digit of a level-0 line), the parts are converted by
// workers, a few parts each (forks of the run: each with its own pools, output record,
// attachments, fetch streams and error handler), and the parent, which converts nothing
// itself, puts the parts' lines, standard output and standard error together in the input's
// order. The first part whose worker ended the run (a fatal error, the end of the loop, a
// signal) is the last: nothing of the parts after it is kept, so the run ends as the one loop
// would have ended at that record.
// The parts' lines and messages go into spools (platform/process.h), except the first part's
// lines, which go straight into "flat.out".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gedcom/gednode.h"
#include "platform/byte_stream.h"

inline constexpr int kMostWorkers = 64;
// The parts of an input smaller than this cost more to start than they gain.
inline constexpr int64_t kParallelInput = 4 * 1024 * 1024;
inline constexpr int kDefaultMostWorkers = 8;
// Parts for each worker: a worker converts parts spread over the input in turn, so that the
// parts' costs even out and the parent copies the earlier parts' lines while later ones run.
inline constexpr int kPartsPerWorker = 4;
inline constexpr int kMostParts = 128;

// How many workers convert an input of `inputLength` bytes: `setting` (PEDIROWS_THREADS, none
// when unset) when it is a number from 1 to 64, whatever the input's size; else the CPUs online
// up to 8 for an input of kParallelInput bytes or more, and 1 below that.
int parallel_workers(const char* setting, int64_t inputLength, int cpus);

// Whether the grammar (the root grammar_load makes) keeps each record's work to itself, so that
// records can be converted apart: every top-level pattern line with an action line anywhere
// below it has "+" action lines directly below it, and the last of them is writeRecord, which
// writes what the record stored and empties the output record.
bool parallel_grammar_keeps_records(const GedNode* grammar);

// The tags of the top-level pattern lines that have action lines below them: the records the
// loop works on.
std::vector<std::string> parallel_worked_tags(const GedNode* grammar);
// Where the parts of the input open as `fd` begin: 0, then the first digits of level-0 lines
// (each of which begins a record) chosen so that each part holds about as many records tagged
// with one of `tags` (any record when `tags` is empty), in increasing order; fewer than `parts`
// when such records are too few.
std::vector<int64_t> parallel_split(int fd, int parts, const std::vector<std::string>& tags);

// Where a record loop stopped: its input's end-of-stream indicator and position.
struct LoopEnd {
  bool eof = false;
  int64_t position = 0;
};

struct ParallelRun {
  ByteStream* grammar;          // the grammar, at its start
  ByteStream* input;            // the loop's input, at its start
  ByteStream* output;           // "flat.out", everything written so far flushed
  std::vector<int64_t> starts;  // the parts (parallel_split), more than the workers
  int workers;                  // worker processes; worker k converts parts k, k + workers, ...
  const char* indexFile;        // the index file that the parent alone deletes; "" for none
  void (*useOutput)(ByteStream* out);  // in a worker: its lines go to `out`
  void (*checkOutput)();  // after a write to the output: a failure ends the run (as one loop)
};

// Runs the record loop over the parts, one worker each, and puts their output together. True
// with `*end` when every part up to the last one converted has been put together; the process
// ends inside (with the worker's exit status, or by its signal) when a worker ended the run so.
// False when the workers could not be started: nothing has been read, and the one loop runs.
bool parallel_record_loop(const ParallelRun& run, LoopEnd* end);
