/*
 * Keeps one directory descriptor open for as long as its flock is wanted, since the lock belongs
 * to that open file.
 */
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"

namespace {
int g_fd = -1;  // the open directory that holds the lock
}  // namespace

RunLock run_lock_take(const char* directory) {
  // Without this, a second open of the same directory would conflict with this process's own
  // earlier lock and give kBusy.
  run_lock_release();
  int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    platform_note_error(errno);
    return RunLock::kNone;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const bool busy = errno == EWOULDBLOCK;
    if (!busy) platform_note_error(errno);
    ::close(fd);
    return busy ? RunLock::kBusy : RunLock::kNone;
  }
  g_fd = fd;
  return RunLock::kTaken;
}

void run_lock_release() {
  if (g_fd < 0) return;
  ::close(g_fd);
  g_fd = -1;
}
