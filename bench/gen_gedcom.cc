// bench/gen_gedcom.cc
// gen_gedcom N OUT: writes the generated GEDCOM file of N individuals to OUT and prints what it
// holds. gen_gedcom --shape NAME OUT writes the file of unusual shape NAME instead, and
// gen_gedcom --shapes lists the shapes, one "NAME INDIVIDUALS LINES" line each (LINES: those of
// its "flat.out"). Exit status 0, or 2 for a bad command line and 1 when OUT cannot be written.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/gedcom_generator.h"
#include "bench/gedcom_shapes.h"

static int usage() {
  std::fprintf(stderr,
               "usage: gen_gedcom N OUT   (N individuals, 1 to %lld)\n"
               "       gen_gedcom --shape NAME OUT\n"
               "       gen_gedcom --shapes\n",
               static_cast<long long>(kGedgenMaxIndividuals));
  return 2;
}

static int list_shapes() {
  int count = 0;
  const GedshapeInfo* shapes = gedshape_list(&count);
  for (int i = 0; i < count; ++i) {
    std::printf("%s %lld %lld\n", shapes[i].name, static_cast<long long>(shapes[i].individuals),
                static_cast<long long>(shapes[i].lines));
  }
  return 0;
}

static int write_shape(const char* name, const char* path) {
  bool known = false;
  int count = 0;
  const GedshapeInfo* shapes = gedshape_list(&count);
  for (int i = 0; i < count; ++i) known = known || std::strcmp(shapes[i].name, name) == 0;
  if (!known) return usage();
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "gen_gedcom: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::setvbuf(out, nullptr, _IONBF, 0);
  const bool written = gedshape_generate(name, [out](const char* bytes, size_t length) {
    return std::fwrite(bytes, 1, length, out) == length;
  });
  if (!(std::fclose(out) == 0 && written)) {
    std::fprintf(stderr, "gen_gedcom: writing %s failed: %s\n", path, std::strerror(errno));
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--shapes") == 0) return list_shapes();
  if (argc == 4 && std::strcmp(argv[1], "--shape") == 0) return write_shape(argv[2], argv[3]);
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
