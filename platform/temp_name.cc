/*
 * Creates a temporary file from a template with the signals blocked, records its name for deletion
 * and turns the descriptor into a file handle.
 */
#include "platform/temp_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/interrupt.h"

int file_create_unique(char* name) {
  if (name == nullptr) return 0;
  size_t length = std::strlen(name);
  // The length is tested first, so that the pointer never falls before the start of the string.
  if (length < 6 || std::strcmp(name + length - 6, "XXXXXX") != 0) return 0;
  if (platform_fault(PlatformOp::FileOpen)) return 0;
  interrupt_hold();
  int fd = ::mkostemp(name, O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) {
    platform_note_error(errno);
    interrupt_release();
    return 0;
  }
  interrupt_remember_path(name);  // before anything that could fail and end the process
  interrupt_release();
  int handle = file_adopt(fd);
  if (handle == 0) {
    ::close(fd);
    ::unlink(name);
    // Forgotten after the unlink, so that a signal arriving before it still finds the name.
    interrupt_forget_path(name);
    return 0;
  }
  file_remove_at_exit(name);
  return handle;
}
