// xrefindex/gedhash.h
// The cross-reference index: a hash table from byte-string keys to byte-string values. It starts
// in memory, in a pool of its own bounded by a byte budget, and moves for good into a disk hash
// file of 617-byte pages when an insertion would break the budget (or from the start when it is
// opened with a file name). Values are copied in and out; the table never hands out pointers to
// its own storage. The index also carries the open input stream and the input's path, so that
// records can be read again by identifier, across the volumes of a multi-volume input.
//
// Key and value lengths of 0 mean the NUL-terminated text at the pointer, NUL included.
//
// Once the scan of a temporary index is over (gedhash_build), a key that holds a NUL byte (no
// identifier of a text line does; the converter's keys of attached records, memory addresses,
// do) names an entry of a small table in memory kept apart from the table and the file: its
// inserts, lookups and deletes give the results they would give in a table of their own, never
// meet an entry that the scan stored, and never write the index file. The iteration visits
// those entries last.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "gedcom/gednode.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"

struct XrefEntry;  // one memory-mode entry: header, key bytes and value bytes in one block
struct IndexPageStore;  // the open index file's page cache and memo (gedhash_file.cc)
class SideTable;        // the entries kept apart after the scan (side_table.h)
class InsertBatch;      // the scan's inserts not yet in the file (insert_batch.h)
class PositionTable;    // where the records of identifiers without a number begin

// The index state. The members up to `count` are the ones saved into the 290-byte state block of
// the index file (gedhash_file.cc has the byte table); members holding addresses are saved as 0.
struct XrefIndex {
  uint32_t tableSize = 0;        // number of buckets
  MemPool* pool = nullptr;       // the table's own pool (memory mode)
  XrefEntry** buckets = nullptr; // one chain head per bucket (memory mode)
  uint32_t iterBucket = 0;       // iteration: current bucket
  XrefEntry* iterEntry = nullptr;  // iteration: next entry (memory mode)
  int64_t iterPosition = 0;      // iteration: page being walked (disk mode), 0 for the home page
  uint32_t budget = 0;           // memory budget in bytes, at most 65000
  int32_t budgetLeft = 0;        // budget not yet charged
  std::string fileName;          // index file; empty while none exists and none was given
  int16_t isTemporary = 1;       // 1: opened without a file name, its file is deleted on close
  int fileHandle = 0;            // the open index file; 0 in memory mode
  std::string inputPath;         // path of the open input volume, kept whole however long
  uint32_t recordEstimate = 0;   // input length / 160; 0 selects the shift-and-XOR hash
  ByteStream* input = nullptr;   // the index's own stream on the input
  int16_t volume = -1;           // open volume: -1 the file the caller named, 0, 1, ... NAME.Gnn
  uint32_t count = 0;            // number of entries
  // Kept only in memory:
  bool spread = false;           // spilled: buckets by gedhash_spread_bucket, see there
  std::shared_ptr<IndexPageStore> store;  // the open file's pages held in memory (disk mode)
  uint32_t iterPlace = 0;        // iteration: slot place inside the page (disk mode)
  std::string firstInputPath;    // the path the caller named, volume -1 is reopened by it
  int16_t trailerVolume = -1;    // the volume in which the scan met the trailer
  bool allVolumes = false;       // `input` is one stream over every volume up to the trailer's
  // Set while the scan runs: a spilled index gathers the scan's inserts in `batch` and writes
  // them in bucket order (gedhash_file.cc, design note 8).
  bool scanning = false;
  std::shared_ptr<InsertBatch> batch;
  // While the scan runs: the position of the byte that made its last insert or report, the
  // last byte it took (gedhash_scan_position).
  int64_t scanAt = -1;
  // Set by the caller before gedhash_build, which keeps it: an input of at least this many
  // bytes is read and matched by a thread beside the one that indexes it, while no fault can
  // be injected; -1 never.
  int64_t readerFrom = -1;
  // Set when the scan is over, for a temporary index: from then on a key holding a NUL byte
  // lives in `apart` alone, never in the table or the file (gedhash_memory.cc, design note 5).
  bool keepApart = false;
  std::shared_ptr<SideTable> apart;
  uint32_t iterApart = 0;        // iteration: the next slot of `apart`, once the rest is visited
  // Taken when the scan of a temporary file is over, dropped when the file changes: where the
  // records of identifiers without a number begin (gedhash_file.cc, design note 10).
  std::shared_ptr<PositionTable> positions;
};

inline constexpr uint32_t kMaxBudget = 65000;
// The characters of an identifier the scan keeps as its key.
inline constexpr size_t kXrefKept = 12;

// Opening and ending
// Fills `index` and returns it. Without `fileName` (none or empty) the table lives in memory
// and spills to a temporary file "GDHxxxxxx" in the current directory when the budget is used
// up (at once when its bucket array alone exceeds it); with a name, the named file is opened
// and its saved table restored, or made afresh when it is new, short or foreign; one whose
// saved state does not fit its length is refused as damaged (403) and kept.
// Errors are reported (409 and those of the file); an index that got neither its pool nor its
// file refuses every operation.
XrefIndex* gedhash_open(XrefIndex* index, const char* fileName, uint32_t tableSize,
                        uint32_t budget);
// Disk mode: writes the pages still cached and the state into the file, closes it and deletes
// it when temporary. 0 on success, 1 when a write (401, 408), the close (416) or the deletion
// (415) failed, -1 in memory mode. The index refuses every operation afterwards.
int gedhash_close(XrefIndex* index);
// Disk mode: writes the pages still cached into the file, so that another process reading the
// file (a worker of the parallel record loop) finds every entry there. 1, also in memory mode;
// 0 when a page could not be written (reported).
int gedhash_flush(XrefIndex* index);
// Ends the index: releases its pool, or closes its file as gedhash_close and deletes a named
// file too (415); also closes the index's input stream. 1 on success, 0 on failure.
int gedhash_destroy(XrefIndex* index);

// Entries
// 1 new entry, 2 the key existed and its value was replaced, 0 not stored (an entry too large
// for a page, a length above 65535, or a failure of the file, reported there).
int gedhash_insert(XrefIndex* index, const char* key, int32_t keyLength, const char* value,
                   int32_t valueLength);
// Copies the value of `key` into `buffer`, at most `bufferSize` bytes; `*valueLength` gets the
// stored length (which may exceed what was copied). Status 1 found: the buffer is returned.
// Status -1 not found: memory mode returns none and leaves the length alone, disk mode returns
// the buffer with its first byte 0 and the length 0. Status -2: no usable index, none.
char* gedhash_lookup(XrefIndex* index, const char* key, int32_t keyLength, char* buffer,
                     int32_t bufferSize, uint16_t* valueLength, int16_t* status);
// 1 removed, 0 not found (or the file failed). Nothing is given back to the budget.
int gedhash_delete(XrefIndex* index, const char* key, int32_t keyLength);

// Visiting every entry once: bucket by bucket, each chain from its head. gedhash_next copies
// at most the buffer sizes and gives the stored lengths; 1 with an entry, 0 at the end.
void gedhash_rewind(XrefIndex* index);
int gedhash_next(XrefIndex* index, char* keyBuffer, int32_t keySize, uint16_t* keyLength,
                 char* valueBuffer, int32_t valueSize, uint16_t* valueLength);

// Table arithmetic
// The largest prime not above `request`; 1 for 0 and 1.
uint32_t gedhash_table_size(uint32_t request);
// The bucket of a key, below `tableSize` (0 for a table size of 0). Without a record estimate
// a 16-bit shift-and-XOR over the bytes, each widened with its sign; with one, the key's
// decimal digits as a number, read as signed 16 bits, divided by estimate / table size.
uint32_t gedhash_hash(const char* key, uint32_t keyLength, uint32_t tableSize,
                      uint32_t recordEstimate);
// The bucket of a key in the table a spill makes, below `tableSize` (0 for none). A key that
// ends in its only run of decimal digits, at most 18, goes by that number: kSpreadStep
// neighbouring numbers to a bucket, from a place chosen by a byte hash of the key's other
// bytes, so identifiers with one prefix take neighbouring buckets in the order of their
// numbers; any other key goes by a byte hash of all its bytes into the first 1 / kHashedShare
// of the table, except that a key holding a NUL byte (a memory address, no identifier) goes to
// bucket 0. `*hashed`, when asked for, tells whether the byte hash placed it.
uint32_t gedhash_spread_bucket(const char* key, uint32_t keyLength, uint32_t tableSize,
                               bool* hashed = nullptr);
// Whether gedhash_spread_bucket places the key by the byte hash: no number ends it, and it holds
// no NUL.
bool gedhash_spread_hashed(const char* key, uint32_t keyLength);
inline constexpr uint32_t kSpreadStep = 8;
inline constexpr uint32_t kHashedShare = 2;
// The bucket of a key in the index as it is: the spread one after a spill, else gedhash_hash.
uint32_t gedhash_bucket(const XrefIndex* index, const char* key, uint32_t keyLength);

// The scan and the input volumes
// Opens `index` (as gedhash_open), opens the input and indexes every line whose first level
// digit is followed by an '@' before any letter, as identifier -> the position of that digit
// and the volume (gedhash_position_value; 407 for a position a named file cannot hold); 405
// for an identifier longer than 11, 406 for one that was not new. Stops after the R of a line
// starting "TRLR" after its level; a file ending without it goes on in NAME.G00, NAME.G01, ...
// Returns the index with its input just after the trailer; none when the scan could not reach
// a trailer (the index is filled with what was read and must still be destroyed).
XrefIndex* gedhash_build(XrefIndex* index, const char* inputPath, const char* fileName,
                         uint32_t tableSize, uint32_t budget);
// Where a report of the scan stands in the input: while the scan runs, the byte that made its
// last insert or report; otherwise the byte before the index's input position; -1 without
// input.
int64_t gedhash_scan_position(const XrefIndex* index);
// The value the scan stores for a line: its position's low 32 bits and its volume (16 bits),
// 6 bytes, little-endian; a position past 32 bits adds its bits 32 to 47 as bytes 6-7, which
// only an index without a file name takes (a named file keeps the 6 bytes others read). The
// value's length, or 0 when the position does not fit.
int gedhash_position_value(int64_t position, int16_t volume, bool wide, unsigned char value[8]);
// Reads such a value of 6 or 8 bytes; false for any other length.
bool gedhash_value_position(const unsigned char* value, uint16_t length, int64_t* position,
                            int16_t* volume);
// Opens a byte stream with "rb" or "wb"; none after reporting 410.
ByteStream* gedhash_open_file(const char* path, const char* mode);
// Opens `path` as the index's input (volume -1) and sets the record estimate from its length;
// the stream, or none after reporting 410, or 417 when index, path or mode is missing.
ByteStream* gedhash_open_input(XrefIndex* index, const char* path, const char* mode);
// Makes `volume` the open input file: -1 reopens the path the caller named, v >= 0 NAME.Gvv;
// after the scan, a volume before the trailer's reads on into the later ones up to it.
// A failed open reports 410 then 412 and is retried a few times; 1 when the volume is open,
// 0 when it could not be opened (the index has no input then).
int gedhash_volume(XrefIndex* index, int16_t volume);
// The file name of `volume`: -1 the path the caller named, v >= 0 NAME.Gvv beside it.
std::string gedhash_volume_path(const XrefIndex* index, int16_t volume);
// A read stream over volumes `first` to `last` of the input, in order, as one run of bytes
// (stream_open_files with `blocks` kept blocks; one file when they are the same); none after
// reporting 410.
ByteStream* gedhash_open_volume_run(const XrefIndex* index, int16_t first, int16_t last,
                                    int blocks = kStreamBlocks);
// The input as the scan read it: the file the caller named, then every volume up to the one
// holding the trailer (gedhash_open_volume_run from -1 to trailerVolume).
ByteStream* gedhash_open_volumes(const XrefIndex* index, int blocks = kStreamBlocks);

// Where `position` of `volume` stands in the index's input, made ready for it. Once the scan has
// met the trailer in a later volume than the named file, the input is one stream over the named
// file and every volume up to the trailer's, opened on the first call (and on the next one after
// it could not be: 410 then 412, retried as gedhash_volume does) and kept: the volume's start in
// it plus `position`, so that no fetch opens a file again. Before that, or for an input in one
// file, the volume is made the open input (gedhash_volume) and `position` is returned as it is.
// -1 when the input cannot be opened.
int64_t gedhash_input_position(XrefIndex* index, int16_t volume, int64_t position);

// Fetching by identifier
// The position in the index's input (gedhash_input_position) of the record named by `xref`
// ("@F1@", "F1@", "@F1" or "F1": an optional '@', then the key up to the next '@'); -1 when it
// is not in the index, is empty, or its volume cannot be opened. A caller that reads the record
// there next (`toRead`) lets it check a candidate of the index's positions (design note 10 of
// gedhash_file.cc) against the input's line, which moves the index's input.
int64_t gedhash_locate(XrefIndex* index, const char* xref, bool toRead = false);
// The record named by `xref`, read from the index's input into the library's fetch pool, which
// each fetch empties first: the tree lives until the next fetch. None when missing or unread.
GedNode* gedhash_fetch(XrefIndex* index, const char* xref);
// gedhash_fetch of the node's value; reports 413 with the node when that gives none.
GedNode* gedhash_fetch_node(XrefIndex* index, GedNode* node);
