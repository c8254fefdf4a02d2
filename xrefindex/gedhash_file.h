// xrefindex/gedhash_file.h
// The index file's operations, for the index's own use: gedhash_memory.cc reaches them through
// the operations of gedhash.h once the index is in disk mode, and the scan ends with a flush.
// They depend on the table arithmetic (gedhash_hash.cc) and nothing of the table in memory.
#pragma once
#include <cstdint>

#include "xrefindex/gedhash.h"

// Makes the file for the state (a unique temporary name when `fileName` is empty) and writes
// its signature, zeroed home pages and state; the index is then in disk mode. false on failure.
bool gedhash_file_make(XrefIndex* index);
// Opens the named file of `index` and restores the saved table, or makes it afresh.
bool gedhash_file_open(XrefIndex* index);
int gedhash_file_insert(XrefIndex* index, const char* key, uint16_t keyLength, const char* value,
                        uint16_t valueLength);
// Status 1 or -1 as gedhash_lookup in disk mode.
char* gedhash_file_lookup(XrefIndex* index, const char* key, uint16_t keyLength, char* buffer,
                          int32_t bufferSize, uint16_t* valueLength, int16_t* status);
int gedhash_file_delete(XrefIndex* index, const char* key, uint16_t keyLength);
int gedhash_file_next(XrefIndex* index, char* keyBuffer, int32_t keySize, uint16_t* keyLength,
                      char* valueBuffer, int32_t valueSize, uint16_t* valueLength);
// Ends the scan's gathering of inserts (design note 8 of gedhash_file.cc): writes those still
// gathered and every changed page, so that the file holds the whole index; false when one
// could not be written (reported).
bool gedhash_file_end_scan(XrefIndex* index);
// Writes the 290-byte state block at byte 15; true when it was written (401, 408 otherwise).
bool gedhash_file_save_state(XrefIndex* index);
// Saves the state, closes the file and deletes it when temporary, as gedhash_close.
int gedhash_file_close(XrefIndex* index);
