// converter/diagnostics.h
// What the program tells a person beyond its specified output, on standard error only. When a
// run stops at a fatal error, one line in the form "pedirows: FILE:LINE: text", as compilers
// write it, says where: the line of the file that was being read when the error arose (a fetched
// record's own line, with the links that led there), the grammar line of an unknown action, the
// index file and its directory, and the system's reason wherever a system call failed. Every
// byte of it that a terminal could obey is shown escaped. While standard error is a terminal,
// progress through a large input is shown as well.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gedcom/gednode.h"
#include "platform/byte_stream.h"
#include "xrefindex/gedhash.h"

// What the run is doing, told by the driver
// The index scan is reading the index's input (whose path follows its volumes).
void diagnostics_watch_scan(XrefIndex* index);
// The run is opening the file `name` (the grammar, the input or "flat.out"); `alsoTried` names
// the places looked in before that one gave up (the grammar's).
void diagnostics_watch_open(const char* name, const std::vector<std::string>& alsoTried = {});
// The record loop is about to read the grammar and then the input through these streams (the
// input's over every volume the scan read, gedhash_open_volumes, `inputPath` the first).
void diagnostics_watch_loop(ByteStream* grammar, const char* grammarPath, ByteStream* input,
                            const char* inputPath);
// A family action is fetching the record named by the value of `link` (from the index's input,
// which nothing else reads while the record loop runs); none once the fetch is over.
void diagnostics_fetching(GedNode* link);
// One more individual was written; shows progress now and then on a terminal.
void diagnostics_progress();
// The parallel record loop: a worker shows no progress (its standard error is kept for its
// parent); the parent shows `written` individuals with the input read up to `position`.
void diagnostics_progress_off();
// Individuals written so far in this process.
int64_t diagnostics_written();
void diagnostics_progress_at(int64_t written, int64_t position);
// Clears the progress line at the end of a completed run.
void diagnostics_finish();

// Where a line of the input comes in the input's order: its record's volume and position, then
// its place within the record. Ordered as the bytes of the volumes one after the other.
struct InputOrder {
  int16_t volume = -1;
  int64_t position = 0;
  int64_t inRecord = 0;
  auto operator<=>(const InputOrder&) const = default;
};
// The order of `node`, a line of a record walked or fetched whose first line has an identifier;
// false when the index holds no place for that record. Costs one lookup in the index.
bool diagnostics_input_order(GedNode* node, InputOrder* order);

// A line of a record: the record's file and position (-1 when the line's place is not known),
// how many lines after the record's first line it comes, and its text.
struct RecordLine {
  std::string path;
  int64_t recordPosition = -1;
  int64_t lineInRecord = 0;
  std::string text;
};
// Where `node` (as for diagnostics_input_order) stands in its record; reads that record's lines
// again, with a small buffer. A lack of memory is reported as anywhere.
RecordLine diagnostics_record_line(GedNode* node);
// "FILE:LINE: text" of that line; empty when its place is not known. Reads the file up to it.
std::string diagnostics_line_text(const RecordLine& line);
// At the end of a completed run: `count` links named a record of another type than the grammar
// expected; the first is at `where` (or, when that is empty, has the line text `text`) and named
// a record tagged `tag`. One line, nothing when the count is 0.
void diagnostics_wrong_links(int64_t count, const std::string& where, const std::string& text,
                             const std::string& tag);

// "is a FIFO; it is read twice, so it must be a regular file" (a directory, a device, ...) for a
// path that names a file the program cannot read as its input, grammar or a volume; empty for a
// regular file or a path that names nothing.
std::string diagnostics_not_regular(const char* path);

// The fatal hook: writes the line that says where and why the run stopped at `number` (0 for
// the family actions' own messages).
void diagnostics_report(int number);

// The line holding byte `position` of the file `path`: its number (from 1), its bytes (at most
// `room`, without the line end) in `text`; 0 when the file cannot be read that far. CR, LF,
// CR LF and LF CR each end one line.
int64_t diagnostics_line_at(const char* path, int64_t position, std::string* text,
                            size_t room = 200);
