// bench/relabel_gedcom.cc
// relabel_gedcom SHAPE COPIES IN OUT: writes IN to OUT COPIES times over, one HEAD and one
// TRLR, with every identifier between '@' signs rewritten to SHAPE, so that the same records
// measure the index with other identifiers and larger inputs:
//   numbered   I123 stays I123 (with COPIES above 1, copy c > 0 becomes I123 with a letter
//              prefix per copy: BI123, CI123, ...)
//   letters    no digits: the prefix, then the number in letters (I123 -> IATE)
//   hex        the prefix, then eight hexadecimal digits of a mix of the number (I123 -> I6B2F09C4)
// Lines are copied byte for byte otherwise. Exit status 0, 2 for a bad command line, 1 when IN
// cannot be read or OUT written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Shape { Numbered, Letters, Hex };

// The identifier `id` (without its '@' signs) in the shape, for copy `copy`.
std::string relabel(const std::string& id, Shape shape, int copy) {
  size_t digits = id.find_first_of("0123456789");
  std::string prefix = copy > 0 ? std::string(1, static_cast<char>('A' + copy)) : "";
  if (digits == std::string::npos || shape == Shape::Numbered) return prefix + id;
  prefix += id.substr(0, digits);
  const uint64_t number = std::strtoull(id.c_str() + digits, nullptr, 10);
  if (shape == Shape::Letters) {
    std::string letters;
    uint64_t n = number;
    do {
      letters += static_cast<char>('A' + n % 26);
      n /= 26;
    } while (n != 0);
    return prefix + letters;
  }
  char hex[16];
  const auto mixed = static_cast<uint32_t>(number * 2654435761u);  // one to one on 32 bits
  std::snprintf(hex, sizeof hex, "%08X", mixed);
  return prefix + hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: relabel_gedcom numbered|letters|hex COPIES IN OUT\n");
    return 2;
  }
  Shape shape;
  if (std::strcmp(argv[1], "numbered") == 0) {
    shape = Shape::Numbered;
  } else if (std::strcmp(argv[1], "letters") == 0) {
    shape = Shape::Letters;
  } else if (std::strcmp(argv[1], "hex") == 0) {
    shape = Shape::Hex;
  } else {
    std::fprintf(stderr, "relabel_gedcom: unknown shape %s\n", argv[1]);
    return 2;
  }
  const int copies = std::atoi(argv[2]);
  if (copies < 1 || copies > 25) {
    std::fprintf(stderr, "relabel_gedcom: COPIES must be 1 to 25\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "relabel_gedcom: cannot write %s\n", argv[4]);
    return 1;
  }
  std::string line;
  std::string rewritten;
  char chunk[65536];
  for (int copy = 0; copy < copies; ++copy) {
    std::FILE* in = std::fopen(argv[3], "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "relabel_gedcom: cannot read %s\n", argv[3]);
      return 1;
    }
    bool inHead = false;
    while (std::fgets(chunk, sizeof chunk, in) != nullptr) {
      line = chunk;
      if (line[0] == '0') inHead = line.compare(0, 6, "0 HEAD") == 0;
      const bool trailer = line.compare(0, 6, "0 TRLR") == 0;
      if ((inHead && copy > 0) || (trailer && copy + 1 < copies)) continue;
      rewritten.clear();
      for (size_t at = 0; at < line.size();) {
        const size_t open = line.find('@', at);
        const size_t close = open == std::string::npos ? open : line.find('@', open + 1);
        if (close == std::string::npos) {
          rewritten.append(line, at, std::string::npos);
          break;
        }
        rewritten.append(line, at, open + 1 - at);
        rewritten += relabel(line.substr(open + 1, close - open - 1), shape, copy);
        rewritten += '@';
        at = close + 1;
      }
      if (std::fwrite(rewritten.data(), 1, rewritten.size(), out) != rewritten.size()) {
        std::fprintf(stderr, "relabel_gedcom: writing %s failed\n", argv[4]);
        return 1;
      }
    }
    std::fclose(in);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
