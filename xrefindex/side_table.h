// xrefindex/side_table.h
// The entries a temporary index keeps apart once the scan is over: those whose key holds a NUL
// byte, which no identifier of a text line has and every key of the converter's attached
// records (a memory address) has. They come and go around each fetch, up to one per link of a
// record at once, and live in this table in memory instead of the table or the file, so that
// after the scan no operation writes the index file (gedhash_memory.cc, design note 5).
// Open addressing with linear probing; keys and values are copied in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class SideTable {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };

  // The entry of the key; none when the table has none.
  Entry* find(const char* key, uint16_t keyLength);
  // Adds an entry of a key the table has none of.
  void add(const char* key, uint16_t keyLength, const char* value, uint16_t valueLength);
  // Removes an entry that find gave.
  void erase(Entry* entry);

  // The entry at slot `slot` or after it, and the slot after that entry in *after; none past the
  // last (the order of the slots, for iteration).
  const Entry* at_or_after(uint32_t slot, uint32_t* after) const;

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: the slot is empty
    Entry entry;
  };
  static uint64_t hash_of(const char* key, uint16_t keyLength);
  Slot* probe(uint64_t hash, const char* key, uint16_t keyLength);
  void grow();

  std::vector<Slot> slots_;
  uint32_t used_ = 0;
};
