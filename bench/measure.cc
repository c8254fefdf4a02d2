// bench/measure.cc
// measure [-o RESULT] PROGRAM ARGS...: runs PROGRAM with the same standard streams and writes
// one line "WALL CPU MAXRSS STATUS" to RESULT (standard error without -o): wall seconds on the
// steady clock, user plus system CPU seconds and the peak resident set in KiB of the child as
// wait4 reports them, and its exit status (128 + the signal when a signal ended it, 127 when it
// could not be started). Exits with that status, so a failing program fails its measurement.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

static double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
  const char* resultPath = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    resultPath = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: measure [-o RESULT] PROGRAM ARGS...\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "measure: fork failed: %s\n", std::strerror(errno));
    return 127;
  }
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(child, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "measure: wait failed: %s\n", std::strerror(errno));
      return 127;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::FILE* out = resultPath != nullptr ? std::fopen(resultPath, "w") : stderr;
  if (out == nullptr) {
    std::fprintf(stderr, "measure: cannot write %s: %s\n", resultPath, std::strerror(errno));
    return 127;
  }
  std::fprintf(out, "%.6f %.6f %ld %d\n", wall, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
               usage.ru_maxrss, status);
  if (out != stderr && std::fclose(out) != 0) return 127;
  return status;
}
