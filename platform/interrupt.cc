#include "platform/interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Design note.
// 1. A slot's name is written while its `used` flag is clear and the flag set after it, so the
//    handler never reads a name being written; forgetting clears the flag first.
// 2. The handler resets the signal to its default action and raises it again: the signal is
//    blocked while the handler runs, so it is delivered on return and ends the process as if
//    no handler had been installed (status 128 + the number for a shell).
// 3. The output is cut back with lseek and ftruncate, both safe in a handler; its descriptor
//    is set after its line length, so the handler never sees one without the other.
// 4. A temporary file is created and its name remembered while the signals are held back, so
//    that no signal finds the file made and its name not yet known.

namespace {

constexpr int kSlots = 4;
constexpr size_t kPathRoom = 4096;

struct Slot {
  volatile sig_atomic_t used;
  char path[kPathRoom];
};
Slot g_slots[kSlots];
sigset_t g_beforeHold;  // the signal mask interrupt_hold found
volatile sig_atomic_t g_outputFd = -1;
volatile sig_atomic_t g_outputUnit = 1;
constexpr int kMostWorkers = 64;
volatile sig_atomic_t g_workers[kMostWorkers];
volatile sig_atomic_t g_workerCount = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

void say(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGXFSZ (the file-size limit was reached)";
  }
}

void remove_remembered() {
  for (Slot& slot : g_slots) {
    if (slot.used) ::unlink(slot.path);
  }
}

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kSignals) sigaddset(&set, number);
  return set;
}

void kill_workers() {
  const int count = g_workerCount;
  for (int i = 0; i < count; ++i) {
    if (g_workers[i] > 0) ::kill(static_cast<pid_t>(g_workers[i]), SIGKILL);
  }
  for (int i = 0; i < count; ++i) {
    if (g_workers[i] <= 0) continue;
    while (::waitpid(static_cast<pid_t>(g_workers[i]), nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  g_workerCount = 0;
}

bool handled(int number) {
  for (int n : kSignals) {
    if (n == number) return true;
  }
  return false;
}

void on_signal(int number) {
  const int savedErrno = errno;
  kill_workers();
  remove_remembered();
  if (g_outputFd >= 0) {
    off_t end = ::lseek(g_outputFd, 0, SEEK_END);
    if (end > 0) (void)::ftruncate(g_outputFd, end - end % g_outputUnit);
  }
  say("pedirows: the conversion was interrupted by ");
  say(signal_name(number));
  say("; flat.out is incomplete\n");
  errno = savedErrno;
  ::signal(number, SIG_DFL);
  ::raise(number);
}

// A worker's handler: its own files go, and its parent tells the rest.
void on_worker_signal(int number) {
  remove_remembered();
  ::_exit(128 + number);
}

void install(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_mask = handled_signals();  // one handler at a time
  for (int number : kSignals) {
    struct sigaction old;
    // A shell starts a background job with SIGINT ignored; that choice stands.
    if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(number, &action, nullptr);
  }
}

}  // namespace

void interrupt_install() {
  static bool atExit = false;
  if (!atExit) {
    atExit = true;
    std::atexit(remove_remembered);
  }
  install(on_signal);
}

bool interrupt_remember_path(const char* path) {
  size_t length = std::strlen(path);
  if (length >= kPathRoom) return false;
  for (Slot& slot : g_slots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path, length + 1);
    std::atomic_signal_fence(std::memory_order_release);  // the name is whole before it is used
    slot.used = 1;
    return true;
  }
  return false;
}

void interrupt_forget_path(const char* path) {
  for (Slot& slot : g_slots) {
    if (slot.used && std::strcmp(slot.path, path) == 0) {
      slot.used = 0;
      return;
    }
  }
}

void interrupt_cut_output(int fd, int unit) {
  g_outputFd = -1;
  g_outputUnit = unit > 0 ? unit : 1;
  g_outputFd = fd;
}

void interrupt_hold() {
  sigset_t set = handled_signals();
  ::sigprocmask(SIG_BLOCK, &set, &g_beforeHold);
}

void interrupt_release() { ::sigprocmask(SIG_SETMASK, &g_beforeHold, nullptr); }

void interrupt_set_workers(const int* pids, int count) {
  g_workerCount = 0;
  if (count > kMostWorkers) count = kMostWorkers;
  for (int i = 0; i < count; ++i) g_workers[i] = pids[i];
  g_workerCount = count;
}

void interrupt_install_worker() {
  for (Slot& slot : g_slots) slot.used = 0;
  g_workerCount = 0;
  g_outputFd = -1;
  install(on_worker_signal);
}

void interrupt_end_by(int number) {
  if (handled(number)) {
    on_signal(number);  // raises it again once the handler's work is done
  } else {
    kill_workers();
    remove_remembered();
    ::signal(number, SIG_DFL);
    ::raise(number);
  }
  std::_Exit(128 + number);  // a signal that could not end the process
}
