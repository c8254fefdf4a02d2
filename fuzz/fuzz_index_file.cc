// A named index file holding arbitrary bytes, opened with gedhash_open, then a sequence of
// inserts, lookups, deletes and reopenings decoded from the input, checked against a std::map.
// The map starts with what the opened file holds, as its iteration gives it; a key the
// iteration meets twice (chains that share a page) is left unchecked. An operation that
// reports 403 (a damaged page) must fail, and its key is left unchecked from then on; every
// other operation must agree with the map exactly, also after the file is closed and opened
// again. Destroying the index deletes the file. A file with the signature whose saved state
// cannot be trusted is refused as damaged and left as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gedcom/mempool.h"
#include "xrefindex/gedhash.h"

namespace {

constexpr char kName[] = "named.idx";
constexpr size_t kPage = 617;
constexpr size_t kSlotHeader = 8;
constexpr char kSignature[] = "GED_HASH_TAB 1";
constexpr size_t kSignatureCompared = sizeof kSignature - 1;

struct Model {
  std::map<std::string, std::string> entries;
  std::set<std::string> unchecked;
  bool knows(const std::string& key) const { return unchecked.count(key) == 0; }
};

bool damage_reported(size_t reportsBefore) {
  for (size_t i = reportsBefore; i < fuzz_reported().size(); ++i) {
    if (fuzz_reported()[i] == 403) return true;
  }
  return false;
}

void open_index(XrefIndex* index, uint32_t request) {
  gedhash_open(index, kName, request, 20000);
}

// Fills the model from the iteration of the file as it was opened.
void learn_file(XrefIndex* index, Model* model) {
  std::map<std::string, int> seen;
  std::map<std::string, std::string> values;
  gedhash_rewind(index);
  std::string key(kPage, '\0');
  std::string value(kPage, '\0');
  uint16_t keyLength = 0;
  uint16_t valueLength = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    if (gedhash_next(index, key.data(), kPage, &keyLength, value.data(), kPage, &valueLength) != 1) break;
    std::string k = key.substr(0, keyLength);
    ++seen[k];
    values[k] = value.substr(0, valueLength);
  }
  for (const auto& [k, times] : seen) {
    if (times > 1) {
      model->unchecked.insert(k);
      continue;
    }
    // A key in another bucket's chain is met by the iteration but by no lookup.
    std::string buffer(kPage, '\0');
    uint16_t length = 0;
    int16_t status = 0;
    gedhash_lookup(index, k.data(), static_cast<int32_t>(k.size()), buffer.data(), kPage, &length, &status);
    if (status == 1) model->entries[k] = buffer.substr(0, length);
  }
}

std::string next_key(FuzzedDataProvider& provider, const std::vector<std::string>& used) {
  if (!used.empty() && provider.ConsumeBool()) {
    return used[provider.ConsumeIntegralInRange<size_t>(0, used.size() - 1)];
  }
  std::string key = provider.ConsumeRandomLengthString(24);
  return key.empty() ? std::string("1") : key;  // a length of 0 would mean a C text
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint32_t request = provider.PickValueInArray({1u, 2u, 3u, 7u, 13u, 199u});
  const bool fileExists = provider.ConsumeBool();
  const std::string fileBytes = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<size_t>(0, 16384));
  InScratch here;
  fuzz_clear_scratch();
  if (fileExists) fuzz_write_file(kName, fileBytes);

  fuzz_record_reports();
  fuzz_reported().clear();
  MemPool* pool = mempool_create(5000, kNodeSize);
  mempool_set_current(pool);
  XrefIndex index;
  open_index(&index, request);
  if (index.fileHandle == 0) {
    // Only a file with the signature whose saved state cannot be trusted is refused, as
    // damaged, and it is kept byte for byte.
    PEDI_FUZZ_CHECK(fileExists && fileBytes.compare(0, kSignatureCompared, kSignature) == 0,
                    "no file: reports " + fuzz_numbers_text(fuzz_reported()));
    PEDI_FUZZ_CHECK(fuzz_count_reported(403, 403) == 1 && fuzz_reported().size() == 1,
                    "refusing reports " + fuzz_numbers_text(fuzz_reported()));
    bool kept = false;
    PEDI_FUZZ_CHECK(fuzz_read_file(kName, &kept) == fileBytes && kept, "a refused file was changed");
    mempool_set_current(pool);
    mempool_destroy();
    return 0;
  }
  Model model;
  learn_file(&index, &model);
  PEDI_FUZZ_CHECK(fuzz_count_reported(403, 403) == fuzz_reported().size(),
                  "opening reports " + fuzz_numbers_text(fuzz_reported()));

  std::vector<std::string> used;
  for (const auto& [k, v] : model.entries) used.push_back(k);
  for (int op = 0; op < 64 && provider.remaining_bytes() > 0; ++op) {
    const int kind = provider.ConsumeIntegralInRange<int>(0, 9);
    const std::string key = next_key(provider, used);
    used.push_back(key);
    const size_t before = fuzz_reported().size();
    const uint32_t countBefore = index.count;
    const auto keyLength = static_cast<int32_t>(key.size());
    if (kind < 4) {
      std::string value = provider.ConsumeRandomLengthString(640);
      if (value.empty()) value = "v";
      int result = gedhash_insert(&index, key.data(), keyLength, value.data(), static_cast<int32_t>(value.size()));
      const bool fits = key.size() + value.size() + 2 * kSlotHeader <= kPage;
      if (damage_reported(before)) {
        PEDI_FUZZ_CHECK(result == 0, "an insert into a damaged chain succeeded");
        model.unchecked.insert(key);
      } else if (model.knows(key)) {
        int want = !fits ? 0 : model.entries.count(key) != 0 ? 2 : 1;
        PEDI_FUZZ_CHECK(result == want, "insert " + std::to_string(result) + " for " + std::to_string(want));
        if (fits) model.entries[key] = value;
      }
      PEDI_FUZZ_CHECK(index.count == countBefore + (result == 1), "count after an insert");
    } else if (kind < 8) {
      std::string buffer(kPage, '\0');
      uint16_t length = 0;
      int16_t status = 0;
      gedhash_lookup(&index, key.data(), keyLength, buffer.data(), kPage, &length, &status);
      if (damage_reported(before)) {
        PEDI_FUZZ_CHECK(status == -1, "a lookup in a damaged chain found something");
        model.unchecked.insert(key);
      } else if (model.knows(key)) {
        auto it = model.entries.find(key);
        PEDI_FUZZ_CHECK(status == (it != model.entries.end() ? 1 : -1), "lookup status " + std::to_string(status));
        if (it != model.entries.end()) {
          PEDI_FUZZ_CHECK(buffer.substr(0, length) == it->second, "lookup gives another value");
        }
      }
    } else if (kind == 8) {
      int result = gedhash_delete(&index, key.data(), keyLength);
      if (damage_reported(before)) {
        PEDI_FUZZ_CHECK(result == 0, "a delete in a damaged chain succeeded");
        model.unchecked.insert(key);
      } else if (model.knows(key)) {
        PEDI_FUZZ_CHECK(result == (model.entries.erase(key) != 0 ? 1 : 0), "delete " + std::to_string(result));
      }
      PEDI_FUZZ_CHECK(index.count == countBefore - (result == 1 && countBefore > 0), "count after a delete");
    } else {
      PEDI_FUZZ_CHECK(gedhash_close(&index) == 0, "close: " + fuzz_numbers_text(fuzz_reported()));
      const uint32_t saved = index.count;
      open_index(&index, request);
      PEDI_FUZZ_CHECK(index.fileHandle != 0, "reopening failed");
      PEDI_FUZZ_CHECK(index.count == saved, "the count was not kept");
    }
    for (size_t i = before; i < fuzz_reported().size(); ++i) {
      PEDI_FUZZ_CHECK(fuzz_reported()[i] == 403, "reported " + fuzz_numbers_text(fuzz_reported()));
    }
  }
  // What the map holds is in the file, after one more closing and opening too.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [k, v] : model.entries) {
      if (!model.knows(k)) continue;
      std::string buffer(kPage, '\0');
      uint16_t length = 0;
      int16_t status = 0;
      gedhash_lookup(&index, k.data(), static_cast<int32_t>(k.size()), buffer.data(), kPage, &length, &status);
      PEDI_FUZZ_CHECK(status == 1 && buffer.substr(0, length) == v, "an entry got lost: " + k);
    }
    PEDI_FUZZ_CHECK(gedhash_close(&index) == 0, "close failed");
    open_index(&index, request);
  }
  PEDI_FUZZ_CHECK(gedhash_destroy(&index) == 1, "destroy failed");
  bool left = false;
  fuzz_read_file(kName, &left);
  PEDI_FUZZ_CHECK(!left, "destroy left the named file");
  mempool_set_current(pool);
  mempool_destroy();
  return 0;
}
