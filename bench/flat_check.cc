// bench/flat_check.cc
// flat_check FILE MIN_LINES: checks that every line of a "flat.out" is 256 bytes, 254 bytes
// without CR or LF and then CR LF, and that there are at least MIN_LINES of them; prints the
// line count. Exit status 0, 1 for a file that fails (with the first fault on standard error),
// 2 for a bad command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr long kLineBytes = 256;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: flat_check FILE MIN_LINES\n");
    return 2;
  }
  const long long minLines = std::strtoll(argv[2], nullptr, 10);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "flat_check: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<char> buffer(size_t{1} << 20);
  long long lines = 0;
  long column = 0;  // bytes of the current line seen so far
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      const bool fine = column < kLineBytes - 2 ? c != '\r' && c != '\n'
                        : column == kLineBytes - 2 ? c == '\r'
                                                   : c == '\n';
      if (!fine) {
        std::fprintf(stderr, "flat_check: %s: line %lld is not %ld bytes ending in CR LF (byte %ld is 0x%02x)\n",
                     argv[1], lines + 1, kLineBytes, column + 1, static_cast<unsigned char>(c));
        std::fclose(in);
        return 1;
      }
      if (++column == kLineBytes) {
        column = 0;
        ++lines;
      }
    }
  }
  const bool readError = std::ferror(in) != 0;
  std::fclose(in);
  if (readError) {
    std::fprintf(stderr, "flat_check: reading %s failed\n", argv[1]);
    return 1;
  }
  if (column != 0) {
    std::fprintf(stderr, "flat_check: %s: the last line has %ld bytes and no CR LF\n", argv[1], column);
    return 1;
  }
  std::printf("%lld\n", lines);
  if (lines < minLines) {
    std::fprintf(stderr, "flat_check: %s has %lld lines, expected at least %lld\n", argv[1], lines, minLines);
    return 1;
  }
  return 0;
}
