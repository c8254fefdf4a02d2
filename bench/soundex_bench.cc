// bench/soundex_bench.cc
// Throughput of the Daitch-Mokotoff coder: codes per second over the surnames of a generated
// file of 10,000 individuals, in file order, and over the real surnames of royal92.ged.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/gedcom_generator.h"
#include "soundex/soundex.h"

namespace {

// The surnames between the slashes of every NAME line of `text`.
std::vector<std::string> surnames_of(const std::string& text) {
  std::vector<std::string> names;
  for (size_t at = text.find(" NAME "); at != std::string::npos; at = text.find(" NAME ", at + 1)) {
    size_t end = text.find('\n', at);
    size_t open = text.find('/', at);
    if (open == std::string::npos || open > end) continue;
    size_t close = text.find('/', open + 1);
    if (close == std::string::npos || close > end) continue;
    names.push_back(text.substr(open + 1, close - open - 1));
  }
  return names;
}

std::string read_whole(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void code_all(benchmark::State& state, const std::vector<std::string>& names) {
  if (names.empty()) return state.SkipWithError("no surnames");
  char code[7];
  for (auto _ : state) {
    for (const std::string& name : names) {
      soundex_code(name.c_str(), code);
      benchmark::DoNotOptimize(code);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
  state.counters["names"] = static_cast<double>(names.size());
}

void BM_SoundexGeneratedSurnames(benchmark::State& state) {
  static const std::vector<std::string> names = surnames_of(gedgen_text(10000));
  code_all(state, names);
}
BENCHMARK(BM_SoundexGeneratedSurnames)->Unit(benchmark::kMicrosecond);

void BM_SoundexRoyal92Surnames(benchmark::State& state) {
  static const std::vector<std::string> names =
      surnames_of(read_whole(std::string(PEDIROWS_CORPUS_DIR) + "/royal92.ged"));
  code_all(state, names);
}
BENCHMARK(BM_SoundexRoyal92Surnames)->Unit(benchmark::kMicrosecond);

}  // namespace
