// bench/gen_gedcom.cc
// gen_gedcom N OUT: writes the generated GEDCOM file of N individuals to OUT and prints what it
// holds. Exit status 0, or 2 for a bad command line and 1 when OUT cannot be written.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/gedcom_generator.h"

static int usage() {
  std::fprintf(stderr, "usage: gen_gedcom N OUT   (N individuals, 1 to %lld)\n",
               static_cast<long long>(kGedgenMaxIndividuals));
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  char* end = nullptr;
  errno = 0;
  const long long wanted = std::strtoll(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || wanted < 1 || wanted > kGedgenMaxIndividuals) {
    return usage();
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "gen_gedcom: cannot open %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  // Pieces arrive in 1 MiB blocks, so the stream's own buffer would only add a copy.
  std::setvbuf(out, nullptr, _IONBF, 0);
  const GedgenCounts counts = gedgen_generate(wanted, [out](const char* bytes, size_t length) {
    return std::fwrite(bytes, 1, length, out) == length;
  });
  const bool closed = std::fclose(out) == 0;
  if (counts.bytes < 0 || !closed) {
    std::fprintf(stderr, "gen_gedcom: writing %s failed: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %lld individuals, %lld families, %lld sources, %lld notes, %lld bytes "
              "(%.1f per individual) in %.2f s\n",
              argv[2], static_cast<long long>(counts.individuals), static_cast<long long>(counts.families),
              static_cast<long long>(counts.sources), static_cast<long long>(counts.notes),
              static_cast<long long>(counts.bytes),
              static_cast<double>(counts.bytes) / static_cast<double>(counts.individuals), seconds);
  return 0;
}
