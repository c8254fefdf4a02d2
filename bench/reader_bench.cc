// bench/reader_bench.cc
// Throughput of the GEDCOM line reader: records read one by one into trees, the pool emptied
// after each as the record loop does, over a real file (queen.ged, 2.4 MB), a file named by
// PEDIROWS_READER_FILE and a generated one held in memory. The floor beside them is the same
// bytes of queen.ged taken through stream_getc alone.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/gedcom_generator.h"
#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"

namespace {

int16_t quiet_handler(int16_t, GedNode*) { return 1; }

// Reads every record of `in`; the number of records read.
int64_t read_records(ByteStream* in) {
  int64_t records = 0;
  int16_t status = kReadMore;
  while (status == kReadMore) {
    GedNode* root = gedcom_read_record_growing(in, &status, 20000);
    if (root == nullptr || status == kReadEnd) break;
    ++records;
    mempool_reset();
  }
  return records;
}

void read_file(benchmark::State& state, const std::string& path) {
  ged_set_error_handler(quiet_handler);
  MemPool* pool = mempool_create(35000, kNodeSize);
  mempool_set_current(pool);
  int64_t bytes = 0;
  int64_t records = 0;
  for (auto _ : state) {
    ByteStream* in = stream_open(path.c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("no such file");
      break;
    }
    records = read_records(in);
    bytes += stream_tell(in);
    stream_close(in);
  }
  mempool_destroy();
  state.SetBytesProcessed(bytes);
  state.counters["records"] = static_cast<double>(records);
}

void BM_ReadCorpusQueen(benchmark::State& state) {
  read_file(state, std::string(PEDIROWS_CORPUS_DIR) + "/queen.ged");
}
BENCHMARK(BM_ReadCorpusQueen)->Unit(benchmark::kMillisecond);

// Any file, named by PEDIROWS_READER_FILE (a file of gen_gedcom, say); skipped without it.
void BM_ReadNamedFile(benchmark::State& state) {
  const char* path = std::getenv("PEDIROWS_READER_FILE");
  if (path == nullptr) {
    state.SkipWithError("PEDIROWS_READER_FILE names no file");
    return;
  }
  read_file(state, path);
}
BENCHMARK(BM_ReadNamedFile)->Unit(benchmark::kMillisecond);

const std::string& generated() {
  static const std::string text = gedgen_text(100000);
  return text;
}

void BM_ReadGeneratedInMemory(benchmark::State& state) {
  const std::string& text = generated();
  ged_set_error_handler(quiet_handler);
  MemPool* pool = mempool_create(35000, kNodeSize);
  mempool_set_current(pool);
  int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ByteStream* in = stream_open_bytes(text.data(), text.size());
    state.ResumeTiming();
    records = read_records(in);
    state.PauseTiming();
    stream_close(in);
    state.ResumeTiming();
  }
  mempool_destroy();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadGeneratedInMemory)->Unit(benchmark::kMillisecond);

// The floor: the bytes of the same file through stream_getc with nothing done per byte.
void BM_GetcFloorQueen(benchmark::State& state) {
  const std::string path = std::string(PEDIROWS_CORPUS_DIR) + "/queen.ged";
  int64_t bytes = 0;
  for (auto _ : state) {
    ByteStream* in = stream_open(path.c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("no such file");
      break;
    }
    int64_t newrecords = 0;
    for (int c; (c = stream_getc(in)) != kStreamEof;) newrecords += c == '\n';
    benchmark::DoNotOptimize(newrecords);
    bytes += stream_tell(in);
    stream_close(in);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_GetcFloorQueen)->Unit(benchmark::kMillisecond);

}  // namespace
