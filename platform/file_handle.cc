#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fault.h"
#include "platform/temp_name.h"

namespace {

struct OpenFile {
  int fd = -1;
  int64_t pos = 0;
};

// Handle h is g_files[h - 1].
std::vector<OpenFile> g_files;

OpenFile* lookup(int handle) {
  if (handle < 1 || static_cast<size_t>(handle) > g_files.size()) return nullptr;
  OpenFile* f = &g_files[static_cast<size_t>(handle) - 1];
  return f->fd < 0 ? nullptr : f;
}

}  // namespace

int file_adopt(int fd) {
  if (fd < 0) return 0;
  for (size_t i = 0; i < g_files.size(); ++i) {
    if (g_files[i].fd < 0) {
      g_files[i] = OpenFile{fd, 0};
      return static_cast<int>(i + 1);
    }
  }
  g_files.push_back(OpenFile{fd, 0});
  return static_cast<int>(g_files.size());
}

int file_open_rw(const char* path) {
  if (path == nullptr || platform_fault(PlatformOp::FileOpen)) return 0;
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  int handle = file_adopt(fd);
  if (handle == 0) ::close(fd);
  return handle;
}

int64_t file_seek(int handle, int64_t pos) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || pos < 0 || platform_fault(PlatformOp::FileSeek)) return -1;
  f->pos = pos;
  return pos;
}

int64_t file_read(int handle, void* bytes, size_t size) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || platform_fault(PlatformOp::FileRead)) return -1;
  size_t done = 0;
  auto* to = static_cast<char*>(bytes);
  while (done < size) {
    ssize_t n = ::pread(f->fd, to + done, size - done, f->pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  f->pos += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t file_write(int handle, const void* bytes, size_t size) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || platform_fault(PlatformOp::FileWrite)) return -1;
  size_t done = 0;
  const auto* from = static_cast<const char*>(bytes);
  while (done < size) {
    ssize_t n = ::pwrite(f->fd, from + done, size - done, f->pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  f->pos += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t file_length(int handle) {
  OpenFile* f = lookup(handle);
  if (f == nullptr) return -1;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return -1;
  return st.st_size;
}

int file_resize(int handle, int64_t length) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || length < 0 || platform_fault(PlatformOp::Resize)) return -1;
  return ::ftruncate(f->fd, length) == 0 ? 0 : -1;
}

int file_close(int handle) {
  OpenFile* f = lookup(handle);
  if (f == nullptr) return -1;
  bool fault = platform_fault(PlatformOp::Close);
  int rc = ::close(f->fd);
  f->fd = -1;
  return rc == 0 && !fault ? 0 : -1;
}

int file_remove(const char* path) {
  if (path == nullptr || platform_fault(PlatformOp::Remove)) return -1;
  if (::unlink(path) != 0) return -1;
  temp_forget(path);
  return 0;
}
