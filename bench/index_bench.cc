// bench/index_bench.cc
// Throughput of the cross-reference index: the scan that builds it over a generated file of
// 100,000 individuals (written once into a scratch directory, which is also where the index
// file goes), lookups of every identifier in the file the scan spilled into, the insert, lookup
// and delete by which the family actions attach and release a record, and inserts and lookups
// of a table that stays in memory.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gedcom_generator.h"
#include "gedcom/gederror.h"
#include "xrefindex/gedhash.h"

namespace {

constexpr int64_t kIndividuals = 100000;
// As the converter builds its index.
constexpr uint32_t kTableSize = 201;
constexpr uint32_t kBudget = 20000;

int16_t quiet_handler(int16_t, GedNode*) { return 1; }

// The generated input and its identifiers, in a scratch directory made the current one for the
// whole run (the index file is made in the current directory) and removed at exit.
struct Input {
  std::string dir;
  std::string path;
  int64_t bytes = 0;
  std::vector<std::string> keys;  // every identifier of the file, in file order
};

Input make_input() {
  Input made;
  char dir[] = "/tmp/index_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return made;
  made.dir = dir;
  made.path = made.dir + "/gen.ged";
  GedgenCounts counts;
  std::string text = gedgen_text(kIndividuals, &counts);
  std::FILE* f = std::fopen(made.path.c_str(), "wb");
  bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr) std::fclose(f);
  if (!written) return made;
  made.bytes = static_cast<int64_t>(text.size());
  auto add = [&](char letter, int64_t count) {
    for (int64_t n = 1; n <= count; ++n) {
      made.keys.push_back(std::string(1, letter) += std::to_string(n));
    }
  };
  add('I', counts.individuals);
  add('F', counts.families);
  add('S', counts.sources);
  add('N', counts.notes);
  return made;
}

void remove_input();

const Input& input() {
  static const Input in = make_input();
  // Registered once `in` is whole, so that it is removed before `in` itself ends.
  static const int removal = in.dir.empty() ? 0 : std::atexit(remove_input);
  (void)removal;
  return in;
}

void remove_input() {
  std::remove(input().path.c_str());
  rmdir(input().dir.c_str());
}

// The index the converter would build over the input; false when it did not reach a trailer.
bool build(XrefIndex* index) {
  ged_set_error_handler(quiet_handler);
  return gedhash_build(index, input().path.c_str(), nullptr, kTableSize, kBudget) != nullptr;
}

void BM_ScanGenerated(benchmark::State& state) {
  if (input().bytes == 0) return state.SkipWithError("the input could not be written");
  uint32_t entries = 0;
  for (auto _ : state) {
    XrefIndex index;
    if (!build(&index)) {
      state.SkipWithError("the scan found no trailer");
      gedhash_destroy(&index);
      break;
    }
    entries = index.count;
    gedhash_destroy(&index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input().bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
  state.counters["entries"] = entries;
}
BENCHMARK(BM_ScanGenerated)->Unit(benchmark::kMillisecond);

void BM_FileLookupEveryIdentifier(benchmark::State& state) {
  if (input().bytes == 0) return state.SkipWithError("the input could not be written");
  XrefIndex index;
  if (!build(&index) || index.fileHandle == 0) {
    gedhash_destroy(&index);
    return state.SkipWithError("the index did not reach a file");
  }
  const std::vector<std::string>& keys = input().keys;
  int64_t found = 0;
  for (auto _ : state) {
    for (const std::string& key : keys) {
      char value[6];
      uint16_t length = 0;
      int16_t status = 0;
      gedhash_lookup(&index, key.data(), static_cast<int32_t>(key.size()), value, sizeof value,
                     &length, &status);
      found += status == 1;
    }
  }
  gedhash_destroy(&index);
  if (found != static_cast<int64_t>(state.iterations() * keys.size())) {
    state.SkipWithError("an identifier was not found");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_FileLookupEveryIdentifier)->Unit(benchmark::kMillisecond);

// What expand and shrink do with the index in the file: the attached node's address as the key
// and its pool's as the value, inserted, looked up and deleted; three operations a round.
void BM_FileAttachAndRelease(benchmark::State& state) {
  if (input().bytes == 0) return state.SkipWithError("the input could not be written");
  XrefIndex index;
  if (!build(&index) || index.fileHandle == 0) {
    gedhash_destroy(&index);
    return state.SkipWithError("the index did not reach a file");
  }
  std::vector<char> nodes(4096);
  size_t next = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    const char* node = &nodes[next];
    next = (next + 40) % nodes.size();
    const void* pool = &index;
    gedhash_insert(&index, reinterpret_cast<const char*>(&node), sizeof node,
                   reinterpret_cast<const char*>(&pool), sizeof pool);
    const void* got = nullptr;
    uint16_t length = 0;
    int16_t status = 0;
    gedhash_lookup(&index, reinterpret_cast<const char*>(&node), sizeof node,
                   reinterpret_cast<char*>(&got), sizeof got, &length, &status);
    failed += status != 1 || got != pool;
    failed += gedhash_delete(&index, reinterpret_cast<const char*>(&node), sizeof node) != 1;
  }
  gedhash_destroy(&index);
  if (failed != 0) state.SkipWithError("an attachment was lost");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3);
}
BENCHMARK(BM_FileAttachAndRelease);

// A table within its budget: as many identifiers as fit, each inserted and looked up.
void BM_MemoryInsertAndLookup(benchmark::State& state) {
  constexpr int kKeys = 1500;
  std::vector<std::string> keys;
  for (int n = 1; n <= kKeys; ++n) keys.push_back(std::string("I") += std::to_string(n));
  const char value[6] = {1, 2, 3, 4, 5, 6};
  int64_t failed = 0;
  for (auto _ : state) {
    XrefIndex index;
    gedhash_open(&index, nullptr, kTableSize, kMaxBudget);
    for (const std::string& key : keys) {
      gedhash_insert(&index, key.data(), static_cast<int32_t>(key.size()), value, sizeof value);
    }
    for (const std::string& key : keys) {
      char got[6];
      uint16_t length = 0;
      int16_t status = 0;
      gedhash_lookup(&index, key.data(), static_cast<int32_t>(key.size()), got, sizeof got,
                     &length, &status);
      failed += status != 1;
    }
    failed += index.fileHandle != 0;  // it was to stay in memory
    gedhash_destroy(&index);
  }
  if (failed != 0) state.SkipWithError("the table spilled or lost an entry");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kKeys);
}
BENCHMARK(BM_MemoryInsertAndLookup);

}  // namespace
