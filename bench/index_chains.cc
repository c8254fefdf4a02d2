// bench/index_chains.cc
// index_chains FILE.ged: builds the index over FILE.ged as the converter does (no file name, 201
// buckets asked for, a budget of 20000) and prints the shape of the index file it spilled into:
// entries, table size, buckets in use, pages per chain of a used bucket (mean and largest),
// overflow pages, and the file's apparent and allocated sizes. The file is kept past the close
// (as a named file would be) to be walked, then deleted. Exits with 1 when no file was made.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "xrefindex/gedhash.h"

namespace {

constexpr int64_t kHomeStart = 305;
constexpr int64_t kPageSize = 617;

uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Pages of the chain that starts at `position`: the home page and every page reached through
// a continuation; 0 when the home page holds only its end marker.
int chain_pages(std::FILE* f, int64_t position, int64_t length) {
  std::vector<unsigned char> page(kPageSize);
  int pages = 0;
  for (;;) {
    if (position + kPageSize > length || std::fseek(f, position, SEEK_SET) != 0 ||
        std::fread(page.data(), 1, page.size(), f) != page.size()) {
      return pages;
    }
    ++pages;
    uint32_t place = 0;
    for (;;) {
      if (place + 8 > kPageSize) return pages;
      const unsigned char* h = page.data() + place;
      uint16_t keyLength = get16(h);
      uint16_t valueLength = get16(h + 2);
      if (keyLength == 0 && valueLength == 0) return pages == 1 && place == 0 ? 0 : pages;
      if (keyLength == 0 && valueLength == 2) break;
      place += 8 + get16(h + 4);
    }
    // A spilled index names the next page by its number from the first home page.
    int64_t next = kHomeStart + int64_t{get32(page.data() + place + 4)} * kPageSize;
    if (next <= position) return pages;
    position = next;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: index_chains FILE.ged\n");
    return 2;
  }
  XrefIndex index;
  if (gedhash_build(&index, argv[1], nullptr, 201, 20000) == nullptr || index.fileHandle == 0) {
    std::fprintf(stderr, "index_chains: the index of %s did not reach a file\n", argv[1]);
    gedhash_destroy(&index);
    return 1;
  }
  const std::string name = index.fileName;
  const uint32_t entries = index.count;
  const uint32_t tableSize = index.tableSize;
  index.isTemporary = 0;  // keep the file past the close
  gedhash_close(&index);
  gedhash_destroy(&index);  // the input stream

  struct stat st {};
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr || ::stat(name.c_str(), &st) != 0) {
    std::fprintf(stderr, "index_chains: cannot read %s\n", name.c_str());
    return 1;
  }
  uint64_t used = 0;
  uint64_t pages = 0;
  int longest = 0;
  for (uint32_t b = 0; b < tableSize; ++b) {
    int n = chain_pages(f, kHomeStart + int64_t{b} * kPageSize, st.st_size);
    if (n == 0) continue;
    ++used;
    pages += static_cast<uint64_t>(n);
    if (n > longest) longest = n;
  }
  std::fclose(f);
  std::remove(name.c_str());
  const int64_t overflow = (st.st_size - kHomeStart) / kPageSize - tableSize;
  std::printf("entries %u  table %u  used buckets %llu  pages/chain mean %.2f max %d  "
              "overflow pages %lld  file %.1f MB apparent, %.1f MB allocated\n",
              entries, tableSize, static_cast<unsigned long long>(used),
              used > 0 ? static_cast<double>(pages) / static_cast<double>(used) : 0.0, longest,
              static_cast<long long>(overflow), static_cast<double>(st.st_size) / 1e6,
              static_cast<double>(st.st_blocks) * 512 / 1e6);
  return 0;
}
