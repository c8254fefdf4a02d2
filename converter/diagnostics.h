// converter/diagnostics.h
// What the program tells a person beyond its specified output, on standard error only: where a
// failed run stopped (file, line number and text of the GEDCOM line, when known), what really
// happened where the message alone would mislead (a file without trailer, a UTF-16 file), and
// progress through a large input while standard error is a terminal.
#pragma once
#include <cstdint>

#include "platform/byte_stream.h"

// The run is scanning `inputPath` for the index; `scanPosition` gives how far the scan has
// read (or -1 when unknown).
void diagnostics_watch_scan(const char* inputPath, int64_t (*scanPosition)());
// The run is opening the file `name` (the grammar, the input or "flat.out").
void diagnostics_watch_open(const char* name);
// The run is converting: `loopInput` is the record loop's stream over `inputPath`.
void diagnostics_watch_loop(ByteStream* loopInput);
// One more individual was written; shows progress now and then on a terminal.
void diagnostics_progress();
// Clears the progress line at the end of a completed run.
void diagnostics_finish();
// The fatal hook: writes the line or lines that say where the run stopped.
void diagnostics_report(int number);

// The line holding byte `position` of the file `path`: its number (from 1) and its text, cut to
// `room` - 1 bytes with control bytes shown as '?'; 0 when the file cannot be read that far.
int64_t diagnostics_line_at(const char* path, int64_t position, char* text, int room);
