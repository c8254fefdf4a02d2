// bench/date_bench.cc
// Throughput of the date phrases: every DATE line of a generated file of 10,000 individuals and
// of royal92.ged parsed into a GedDate alone, and parsed and formatted in the column style as
// storeDate does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/gedcom_generator.h"
#include "dates/date_format.h"
#include "dates/ged_date.h"

namespace {

// Every line of `text` whose tag is DATE, as "2 DATE phrase" (the level is not read).
std::vector<std::string> date_lines_of(const std::string& text) {
  // A match needs a blank on both sides of DATE, so a DATE line without a value is passed over.
  // The search runs on the raw text and does not split it into lines first.
  std::vector<std::string> lines;
  for (size_t at = text.find(" DATE "); at != std::string::npos; at = text.find(" DATE ", at + 1)) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    // The copy starts at the blank before DATE, so the real level is left behind and "2" takes its
    // place: "1 DATE 1 JAN 2024" is stored as "2 DATE 1 JAN 2024".
    lines.push_back(std::string("2").append(text, at, end - at));
  }
  return lines;
}

// A file that cannot be opened gives an empty string, hence no lines, which the benchmark then
// reports through its own check.
std::string read_whole(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

const std::vector<std::string>& generated_lines() {
  // Built on the first call and kept, so both benchmarks over generated dates share one list and
  // pay for generation outside the timed loop.
  static const std::vector<std::string> lines = date_lines_of(gedgen_text(10000));
  return lines;
}

const std::vector<std::string>& royal_lines() {
  static const std::vector<std::string> lines =
      date_lines_of(read_whole(std::string(PEDIROWS_CORPUS_DIR) + "/royal92.ged"));
  return lines;
}

void parse_all(benchmark::State& state, const std::vector<std::string>& lines) {
  // Checked before the loop, because a pass over no lines would yield a meaningless time.
  if (lines.empty()) return state.SkipWithError("no DATE lines");
  for (auto _ : state) {
    for (const std::string& line : lines) {
      GedDate date(line.c_str());
      // Keeps the compiler from dropping a parse whose result nobody reads.
      benchmark::DoNotOptimize(date);
    }
  }
  // One iteration is a pass over the whole list, so the product makes the reported rate phrases
  // per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.counters["phrases"] = static_cast<double>(lines.size());
}

void format_all(benchmark::State& state, const std::vector<std::string>& lines) {
  if (lines.empty()) return state.SkipWithError("no DATE lines");
  // One buffer serves every line, so no allocation is timed here.
  char text[kDateTextSize];
  for (auto _ : state) {
    for (const std::string& line : lines) {
      format_ged_date_line(line.c_str(), text);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.counters["phrases"] = static_cast<double>(lines.size());
}

void BM_ParseGeneratedDates(benchmark::State& state) { parse_all(state, generated_lines()); }
BENCHMARK(BM_ParseGeneratedDates)->Unit(benchmark::kMicrosecond);

void BM_ParseAndFormatGeneratedDates(benchmark::State& state) {
  format_all(state, generated_lines());
}
BENCHMARK(BM_ParseAndFormatGeneratedDates)->Unit(benchmark::kMicrosecond);

void BM_ParseAndFormatRoyal92Dates(benchmark::State& state) { format_all(state, royal_lines()); }
BENCHMARK(BM_ParseAndFormatRoyal92Dates)->Unit(benchmark::kMicrosecond);

}  // namespace
