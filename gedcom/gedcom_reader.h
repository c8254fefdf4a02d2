// gedcom/gedcom_reader.h
// Reads one record (a line and every deeper line after it) into one buffer from the current pool
// and builds its tree over that buffer: node texts point into it, and both end with the pool.
#pragma once
#include <cstdint>

#include "gedcom/gednode.h"
#include "platform/byte_stream.h"

enum : int16_t {  // how a read ended
  kReadEnd = 0,     // nothing left; the root is an empty node that callers ignore
  kReadTooBig = 1,  // the record did not fit its buffer; 304 reported, no tree
  kReadMore = 2,    // a record, and more input follows
  kReadLast = 3,    // a record, and the stream is at its end
};

// Reads the next record of `in` into a buffer of `size` bytes and returns its root, or nullptr
// after reporting 304 (the status is then 1: no buffer, no room for the record or its nodes).
// Stream errors (100-108) and syntax faults (201-206) are reported, read past. A stream error is
// reported once, where it is met, and its indicator cleared; the read takes it for the end.
// A UTF-8 byte order mark at offset 0 is skipped. A line whose level is more than one deeper
// than the last line kept is dropped with its subordinate lines, silently; level numbers stop
// at 32767. A final line that holds only a level number ends with status 0 when it begins a
// record, and is a node with an empty text when it is below a record's first line. After a
// record the stream stands at the first digit of the next record's first line, or at its end.
GedNode* gedcom_read_record(ByteStream* in, int16_t* status, int32_t size);

// Reads the next record of `in` whatever its size: a buffer of `firstSize` bytes first, and
// when the record does not fit, the stream is set back and the record read again into a buffer
// twice as large, until it fits. Each syntax fault and stream error is reported once: a re-read
// keeps quiet about what the attempt before it reported. 304 only when no buffer can be had
// (or the stream cannot be set back: 108 first). Each attempt that did not fit gives its buffer
// and nodes back to the pool before the next one, so a record costs the pool its last attempt.
// The record loop, the grammar loader and the fetches read through this.
GedNode* gedcom_read_record_growing(ByteStream* in, int16_t* status, int32_t firstSize);

// The stream of the read in progress, while one of the two reads above runs (its reports
// included); none between reads. It tells which file a report of the reader belongs to.
ByteStream* gedcom_reading();
