/*
 * Forks and reaps worker processes and moves bytes between descriptors. Signals stay blocked
 * across a fork and across the making of a spool, through the hold and release of interrupt.h;
 * these share one saved mask, so a second hold before the release would lose the original mask.
 * The waits, reads, writes and copies are repeated when a signal cuts them short.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fault.h"
#include "platform/interrupt.h"

int process_online_cpus() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int process_fork() {
  // Read before the fork, so that the child can compare it with getppid() and notice that it
  // already has a new parent.
  const pid_t parent = ::getpid();
  interrupt_hold();
  const pid_t pid = ::fork();
  if (pid < 0) {
    platform_note_error(errno);
    interrupt_release();
    return -1;
  }
  if (pid == 0) {
    // A worker outlives no parent: it would go on writing into a file the parent has left.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the request was made
    // The signals are still blocked here; releasing them before the worker's own handlers are
    // installed would let the inherited ones run in it.
    return 0;
  }
  interrupt_release();
  return static_cast<int>(pid);
}

int process_wait(int pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is 9, so a worker ended by process_kill would give 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void process_kill(int pid) {
  // kill() takes 0 and negative numbers as groups of processes, so they must not reach it.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  process_wait(pid);
}

void process_exit_now(int status) { ::_exit(status); }

int process_spool() {
  char name[] = "GDSXXXXXX";
  interrupt_hold();  // no signal between the file's making and its unlinking
  const int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    platform_note_error(errno);
  } else {
    ::unlink(name);
  }
  interrupt_release();
  return fd;
}

bool process_redirect(int fd, int target) {
  int result;
  do {
    result = ::dup2(fd, target);
  } while (result < 0 && errno == EINTR);
  return result == target;
}

int64_t process_spool_length(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t process_read_at(int fd, void* bytes, size_t size, int64_t pos) {
  ssize_t n;
  do {
    n = pos < 0 ? ::read(fd, bytes, size) : ::pread(fd, bytes, size, pos);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool process_write_all(int fd, const void* bytes, size_t size) {
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, from, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t process_copy(int from, int64_t size, int to) {
  loff_t at = 0;
  while (at < size) {
    // The kernel advances `at` and leaves the file position of `from` alone, while `to` is written
    // at its own position, which moves on. A result of 0 means that `from` ended before `size`
    // bytes.
    const ssize_t n = ::copy_file_range(from, &at, to, nullptr, static_cast<size_t>(size - at), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return at;
}

bool process_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void process_close(int fd) {
  if (fd >= 0) ::close(fd);
}
