// gedcom/gederror.h
// One numbering of failures for the whole program, in ranges of a hundred by category, and one
// operation that reports them to one installable handler. Without a handler a default printer
// writes the category line (and the line text of the node, when one is given) to standard error.
#pragma once
#include <cstdint>

struct GedNode;

// Receives every report; the status it returns goes back to the reporting code.
using ErrorHandler = int16_t (*)(int16_t number, GedNode* node);

enum : int16_t {
  // Memory, below 100
  kErrPoolDamaged = 1,        // a block of the current pool fails the consistency check
  kErrNoPoolMemory = 2,       // no memory for a new pool (reported again by create-or-report)
  kErrNoBlockMemory = 3,      // no memory for an additional pool block
  kErrBlockReserve = 4,       // an additional block would leave less than 1000 bytes free
  kErrPoolReserve = 5,        // a new pool would leave less than 1000 bytes free
  // IO, 100 to 199
  kErrReadBeforeLevel = 100,  // read error before a line's level number
  kErrReadAtLevel = 101,      // read error on reaching a line's level number
  kErrReadInLevel = 102,      // read error within a line's level number
  kErrReadAfterLevel = 103,   // read error at the first character after the level number
  kErrReadInBlanks = 104,     // read error in the blanks before the identifier or tag
  kErrReadInXref = 105,       // read error after the '@' that opens an identifier
  kErrReadAfterXref = 106,    // read error in the blanks after an identifier (never raised)
  kErrReadInLine = 107,       // read error within the rest of a line
  kErrReadPutBack = 108,      // read error after moving back to the start of the next record
  kErrWriteRecord = 109,      // write error while writing a record back out
  // Bad GEDCOM, 200 to 299
  kErrXrefChar = 201,         // a byte outside 0x20 to 0x7F in an identifier
  kErrXrefTooLong = 202,      // an identifier longer than 15 characters (once per extra byte)
  kErrTagChar = 203,          // a byte outside 0x20 to 0x7F in a tag
  kErrTagTooLong = 204,       // a tag longer than 31 characters (once per extra byte)
  kErrXrefUnclosed = 205,     // a line ends inside an identifier
  kErrStrayByte = 206,        // a stray byte where a level number is expected
  // GEDPROC, 300 to 399
  kErrNoGrammarNode = 301,    // no grammar node for a record node (never raised)
  kErrNoRecordNode = 302,     // a grammar node finds no child with its tag
  kErrUnknownAction = 303,    // an action line names an action that is not registered
  kErrRecordRead = 304,       // a record could not be read or did not fit its buffer
  // GEDHASH, 400 to 499
  kErrIndexSeek = 401,        // a seek in the index file failed
  kErrIndexRead = 402,        // a read from the index file failed
  kErrIndexDamaged = 403,     // a slot of an index file page is in an invalid state
  kErrIndexCreate = 404,      // creating the index failed
  kErrXrefTooLongForIndex = 405,  // an identifier longer than 11 characters (once per extra byte)
  kErrXrefNotNew = 406,       // an identifier was not added as new
  kErrIndexFull = 407,        // an entry needs a page or a position beyond what the index file can address
  kErrIndexWrite = 408,       // a write to the index file failed
  kErrIndexOpen = 409,        // opening or creating the index file failed
  kErrFileOpen = 410,         // opening a file with gedhash_open_file failed
  kErrVolumeOpen = 412,       // the next volume of a multi-volume input cannot be opened
  kErrFetch = 413,            // fetching the record of an identifier failed
  kErrIndexDelete = 415,      // deleting the index file failed
  kErrIndexClose = 416,       // closing the index file failed
  kErrNoInputName = 417,      // the index builder was given no input file name
};

// Installs `handler` (or none, for the default printer), replacing any earlier one.
void ged_set_error_handler(ErrorHandler handler);
// The installed handler, or none.
ErrorHandler ged_error_handler();
// Reports failure `number` concerning `node` (or none): the handler's status, or 1 from the
// default printer.
int16_t ged_report_error(int16_t number, GedNode* node);
// The number and the node (none when it came without one) of the last report, for the message
// that tells a person where a fatal report arose.
int16_t ged_last_number();
GedNode* ged_last_node();
// How many reports have been made since the process began: code that keeps what it made may
// tell whether anything was reported while it was made.
uint64_t ged_report_count();
// Declares that `handler` answers reports of `number` with a status below 100 and does nothing
// else with them (it prints, counts and keeps nothing), so that code whose only step would be
// such a report may leave it out while that handler is installed. One declaration per number
// at a time; a later one for the same number replaces it, and one for none withdraws it.
void ged_declare_ignored(ErrorHandler handler, int16_t number);
// True while the installed handler is the one declared to ignore `number`.
bool ged_ignored(int16_t number);
// The category word of `number` ("Memory", "IO", "Bad GEDCOM", "GEDPROC", "GEDHASH"), or
// nullptr for 500 and above.
const char* ged_error_category(int number);
