// The index scan over an arbitrary file, cut into volumes at kVolumeMark, with a budget and a
// table size taken from the input's last bytes, so that small inputs spill into the index file
// as well. Then the iteration must give `count` entries with no key twice, each a 6-byte value
// whose position is a level digit of its volume; gedhash_locate must give that position (counted
// from the named file's start once the trailer was met in a later volume), and gedhash_fetch the
// record whose first line begins there (and may run on into the later volumes up to the
// trailer's). The scan with its input read beside the indexing thread gives the same, and so
// does the scan without the fast paths (a byte at a time, every gathered insert walking its
// chain from the home page), whose entries also come in the same order. Destroying the index
// leaves no index file behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gedcom/gednode.h"
#include "gedcom/mempool.h"
#include "platform/fault.h"
#include "xrefindex/gedhash.h"

namespace {

// The record's first line when it starts at `position`: the text the reader gives it (after
// the level digits and the blanks, up to the line's end or a NUL, which ends a text). A first
// line that stores at most one byte after its digits (with its line-end byte) is no record
// when no further line follows it: no digit in the rest of the file.
struct FirstLine {
  std::string text;
  bool record;
};

FirstLine first_line(const std::string& bytes, size_t position) {
  size_t digitsEnd = position;
  while (digitsEnd < bytes.size() && bytes[digitsEnd] >= '0' && bytes[digitsEnd] <= '9') ++digitsEnd;
  size_t at = digitsEnd;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
  size_t end = at;
  while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
  size_t textEnd = std::min(end, bytes.find('\0', at));
  const size_t after = end < bytes.size() ? end + 1 : end;
  const bool more = bytes.find_first_of("0123456789", after) != std::string::npos;
  return {bytes.substr(at, textEnd - at), after - digitsEnd > 1 || more};
}

bool only(const std::vector<int>& numbers, std::initializer_list<int> allowed) {
  for (int n : numbers) {
    if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint32_t budget = provider.PickValueInArray({20000u, 65000u, 4000u, 1700u, 200u});
  const uint32_t tableSize = provider.PickValueInArray({201u, 1u, 2u, 13u, 400u});
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  InScratch here;
  fuzz_clear_scratch();
  const std::vector<std::string> names = fuzz_write_volumes("input.ged", bytes);
  std::vector<std::string> volumes;
  for (const std::string& name : names) volumes.push_back(fuzz_read_file(name));

  fuzz_record_reports();
  fuzz_reported().clear();
  MemPool* pool = mempool_create(5000, kNodeSize);
  mempool_set_current(pool);
  XrefIndex index;
  XrefIndex* built = gedhash_build(&index, "input.ged", nullptr, tableSize, budget);
  const std::vector<int> scanReports = fuzz_reported();
  PEDI_FUZZ_CHECK(only(scanReports, {405, 406, 410, 412}), "scan reports " + fuzz_numbers_text(scanReports));
  const bool missingVolume = std::count(scanReports.begin(), scanReports.end(), 410) > 0;
  PEDI_FUZZ_CHECK((built == nullptr) == missingVolume, "the scan ended without its trailer or volume");

  fuzz_reported().clear();
  std::map<std::string, std::string> entries;
  std::vector<std::string> inOrder;  // each key and value, in the order of the iteration
  gedhash_rewind(&index);
  char key[32];
  char value[32];
  uint16_t keyLength = 0;
  uint16_t valueLength = 0;
  while (gedhash_next(&index, key, sizeof key, &keyLength, value, sizeof value, &valueLength) == 1) {
    PEDI_FUZZ_CHECK(keyLength >= 1 && keyLength <= 12, "key length " + std::to_string(keyLength));
    PEDI_FUZZ_CHECK(valueLength == 6, "value length " + std::to_string(valueLength));
    std::string k(key, keyLength);
    PEDI_FUZZ_CHECK(entries.emplace(k, std::string(value, 6)).second, "the key " + k + " twice");
    inOrder.push_back(k + '=' + std::string(value, 6));
    PEDI_FUZZ_CHECK(entries.size() <= index.count, "more entries than the count");
  }
  PEDI_FUZZ_CHECK(entries.size() == index.count,
                  std::to_string(entries.size()) + " entries, count " + std::to_string(index.count));

  // The same scan again, another way: the same end, the same reports in their order, and the
  // same entries in the same order.
  auto scans_alike = [&](const char* way, bool readBeside) {
    fuzz_reported().clear();
    XrefIndex again;
    if (readBeside) again.readerFrom = 0;
    XrefIndex* againBuilt = gedhash_build(&again, "input.ged", nullptr, tableSize, budget);
    PEDI_FUZZ_CHECK(fuzz_reported() == scanReports,
                    std::string(way) + ", scan reports " + fuzz_numbers_text(fuzz_reported()));
    PEDI_FUZZ_CHECK((againBuilt == nullptr) == (built == nullptr) &&
                        again.trailerVolume == index.trailerVolume,
                    std::string(way) + ", another end of the scan");
    std::vector<std::string> againOrder;
    gedhash_rewind(&again);
    while (gedhash_next(&again, key, sizeof key, &keyLength, value, sizeof value,
                        &valueLength) == 1) {
      againOrder.push_back(std::string(key, keyLength) + '=' + std::string(value, valueLength));
    }
    PEDI_FUZZ_CHECK(againOrder == inOrder, std::string(way) + ", other entries or their order");
    gedhash_destroy(&again);
    fuzz_reported().clear();
  };
  // With the first volume read beside the indexing thread.
  scans_alike("read beside", true);
  {
    // A byte at a time, every gathered insert walking its chain from the home page.
    ScopedFastPaths slowPaths(false);
    scans_alike("without the fast paths", false);
  }

  for (const auto& [k, v] : entries) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.data());
    const uint32_t position = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    const auto volume = static_cast<int16_t>(b[4] | (b[5] << 8));
    PEDI_FUZZ_CHECK(volume >= -1 && volume + 1 < static_cast<int>(volumes.size()),
                    "volume " + std::to_string(volume));
    const std::string& own = volumes[static_cast<size_t>(volume + 1)];
    PEDI_FUZZ_CHECK(position < own.size() && own[position] >= '0' && own[position] <= '9',
                    "position " + std::to_string(position) + " is no level digit");
    // Once the scan has met the trailer in a later volume, fetches read one stream over every
    // volume up to the trailer's: a position is its volume's start in it plus its own.
    std::string file = own;
    size_t start = 0;
    if (index.trailerVolume > -1) {
      file.clear();
      for (int v = -1; v <= index.trailerVolume; ++v) {
        if (v == volume) start = file.size();
        file += volumes[static_cast<size_t>(v + 1)];
      }
    }
    if (k.find('\0') != std::string::npos) continue;  // a C text cannot name it
    PEDI_FUZZ_CHECK(gedhash_locate(&index, k.c_str()) == static_cast<int64_t>(start + position),
                    "locate " + k);
    GedNode* record = gedhash_fetch(&index, ("@" + k + "@").c_str());
    const FirstLine want = first_line(file, start + position);
    PEDI_FUZZ_CHECK((record != nullptr) == want.record,
                    "fetching " + k + " at " + std::to_string(position) + " gave " +
                        (record == nullptr ? "nothing" : record->text));
    if (record != nullptr) {
      fuzz_check_tree(record);
      PEDI_FUZZ_CHECK(want.text == record->text, "fetched " + std::string(record->text) + " for " + want.text);
    }
  }
  PEDI_FUZZ_CHECK(fuzz_count_reported(0, 200) == 0 && fuzz_count_reported(207, 9999) == 0,
                  "lookups and fetches report " + fuzz_numbers_text(fuzz_reported()));

  PEDI_FUZZ_CHECK(gedhash_destroy(&index) == 1, "destroy failed");
  for (const std::string& name : fuzz_scratch_files()) {
    PEDI_FUZZ_CHECK(name.rfind("GDH", 0) != 0, "the index file " + name + " is left");
  }
  mempool_set_current(pool);
  mempool_destroy();
  return 0;
}
