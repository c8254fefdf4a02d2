#include "platform/temp_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/file_handle.h"

namespace {

std::vector<std::string>& pending() {
  static auto* names = new std::vector<std::string>;  // outlives every static destructor
  return *names;
}

void remove_pending() {
  for (const std::string& name : pending()) ::unlink(name.c_str());
  pending().clear();
}

}  // namespace

int file_create_unique(char* name) {
  if (name == nullptr) return 0;
  size_t length = std::strlen(name);
  if (length < 6 || std::strcmp(name + length - 6, "XXXXXX") != 0) return 0;
  if (platform_fault(PlatformOp::FileOpen)) return 0;
  int fd = ::mkostemp(name, O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) {
    platform_note_error(errno);
    return 0;
  }
  int handle = file_adopt(fd);
  if (handle == 0) {
    ::close(fd);
    ::unlink(name);
    return 0;
  }
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(remove_pending);
  }
  pending().emplace_back(name);
  return handle;
}

void temp_forget(const char* name) {
  auto& names = pending();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (*it == name) {
      names.erase(it);
      return;
    }
  }
}
