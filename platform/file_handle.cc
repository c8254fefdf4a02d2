#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/interrupt.h"

// Design note.
// 1. Every write is a pwrite, which fails with ENOSPC when the disk is full, and the caller
//    reports it. Nothing is ever stored through a mapping: a store into a page of a shared
//    mapping that the file system has not allocated ends the process with SIGBUS when the disk
//    (or a tmpfs) is full.
// 2. Mapped reads (file_read_mapped) are copies from a read-only MAP_SHARED view of the file,
//    without a system call, but only of system pages that a pwrite of this handle has written,
//    whose blocks the file system has therefore allocated: on a tmpfs even a load from an
//    unallocated page makes the file system allocate it, and ends the process with SIGBUS when
//    it cannot. A read that touches any other page (a hole, bytes an earlier handle wrote, bytes
//    past the length) takes pread, which reads a hole as zeros without allocating it. Pages
//    count as written only when the file system's blocks are at least a page, so that one
//    write anywhere in a page gives it all its blocks; otherwise every read takes pread.
// 3. The view covers the length with room behind it, so a file growing by pages is mapped
//    again only when it outgrows the room. Pages and the view share the page cache, so pread,
//    pwrite and the view always see the same bytes.
// 4. Pages touched through the view count in the process's resident set, with the pages the
//    kernel maps around each fault; after the handle's limit of them (kResidentLimit unless
//    file_set_mapped_limit set another) the view's pages are dropped (MADV_DONTNEED), which
//    only unmaps them: they stay in the page cache.
// 5. When the view cannot be made, the handle goes on with pread alone.

namespace {

constexpr size_t kResidentLimit = 8u << 20;
// A fault maps the pages around the one it wants as well (the kernel's fault-around, 64 KiB):
// each page first touched counts for that much.
constexpr size_t kFaultAround = 64u << 10;

struct OpenFile {
  int fd = -1;
  int64_t pos = 0;
  int64_t length = 0;
  const unsigned char* view = nullptr;
  size_t viewSize = 0;
  bool noView = false;         // the view could not be made (5)
  bool wholePages = false;     // one write in a system page gives it all its blocks (2)
  size_t touched = 0;          // bytes of pages touched through the view since the last drop
  size_t mappedLimit = kResidentLimit;  // touched bytes that make a drop (4)
  std::vector<bool> written;   // system pages that a pwrite has written (2)
};

// Handle h is g_files[h - 1].
std::vector<OpenFile> g_files;

const size_t g_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

OpenFile* lookup(int handle) {
  if (handle < 1 || static_cast<size_t>(handle) > g_files.size()) return nullptr;
  OpenFile* f = &g_files[static_cast<size_t>(handle) - 1];
  return f->fd < 0 ? nullptr : f;
}

void drop_view(OpenFile* f) {
  if (f->view != nullptr) ::munmap(const_cast<unsigned char*>(f->view), f->viewSize);
  f->view = nullptr;
  f->viewSize = 0;
  f->touched = 0;
}

// The view over at least [0, f->length), or none (5).
const unsigned char* view_of(OpenFile* f) {
  if (static_cast<uint64_t>(f->length) <= f->viewSize) return f->view;
  if (f->noView) return nullptr;
  drop_view(f);
  size_t size = static_cast<size_t>(f->length) + static_cast<size_t>(f->length) / 2;
  size = (size + g_page - 1) / g_page * g_page;
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, f->fd, 0);
  if (view == MAP_FAILED) {
    f->noView = true;
    return nullptr;
  }
  f->view = static_cast<const unsigned char*>(view);
  f->viewSize = size;
  return f->view;
}

// Counts the pages of [pos, pos + size) as touched and drops the view's pages once they add up
// to the handle's limit (4).
void touch(OpenFile* f, int64_t pos, size_t size) {
  size_t first = static_cast<size_t>(pos) / g_page;
  size_t last = (static_cast<size_t>(pos) + size - 1) / g_page;
  f->touched += (last - first + 1) * std::max(g_page, kFaultAround);
  if (f->touched >= f->mappedLimit) {
    ::madvise(const_cast<unsigned char*>(f->view), f->viewSize, MADV_DONTNEED);
    f->touched = 0;
  }
}

bool all_written(const OpenFile* f, int64_t pos, size_t size) {
  size_t last = (static_cast<size_t>(pos) + size - 1) / g_page;
  if (last >= f->written.size()) return false;
  for (size_t p = static_cast<size_t>(pos) / g_page; p <= last; ++p) {
    if (!f->written[p]) return false;
  }
  return true;
}

void mark_written(OpenFile* f, int64_t pos, size_t size) {
  if (!f->wholePages || size == 0) return;
  size_t last = (static_cast<size_t>(pos) + size - 1) / g_page;
  if (last >= f->written.size()) f->written.resize(last + 1);
  for (size_t p = static_cast<size_t>(pos) / g_page; p <= last; ++p) f->written[p] = true;
}

}  // namespace

int file_adopt(int fd) {
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  // The index is read at random: no read-ahead. Its large page-cache folios, which a fault
  // of the view maps whole, would also make the view's resident pages outgrow their count (4).
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  // Nor is its access time kept, which every read would look at (refused unless the file is
  // the process's own; reads then go on as they are).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NOATIME);
  OpenFile opened;
  opened.fd = fd;
  opened.length = st.st_size;
  opened.wholePages = static_cast<size_t>(st.st_blksize) >= g_page;
  for (size_t i = 0; i < g_files.size(); ++i) {
    if (g_files[i].fd < 0) {
      g_files[i] = std::move(opened);
      return static_cast<int>(i + 1);
    }
  }
  g_files.push_back(std::move(opened));
  return static_cast<int>(g_files.size());
}

int file_open_rw(const char* path) {
  if (path == nullptr || platform_fault(PlatformOp::FileOpen)) return 0;
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    platform_note_error(errno);
    return 0;
  }
  struct stat st;
  bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    platform_note_error(!statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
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

namespace {

int64_t read_from(OpenFile* f, void* bytes, size_t size, bool mapped) {
  auto* to = static_cast<char*>(bytes);
  if (mapped && size > 0 && f->pos + static_cast<int64_t>(size) <= f->length &&
      all_written(f, f->pos, size)) {
    if (const unsigned char* view = view_of(f)) {
      std::memcpy(to, view + f->pos, size);
      touch(f, f->pos, size);
      f->pos += static_cast<int64_t>(size);
      return static_cast<int64_t>(size);
    }
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(f->fd, to + done, size - done, f->pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform_note_error(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  f->pos += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t file_read(int handle, void* bytes, size_t size) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || platform_fault(PlatformOp::FileRead)) return -1;
  return read_from(f, bytes, size, false);
}

int64_t file_read_mapped(int handle, void* bytes, size_t size) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || platform_fault(PlatformOp::FileRead)) return -1;
  return read_from(f, bytes, size, true);
}

int64_t file_write(int handle, const void* bytes, size_t size) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || platform_fault(PlatformOp::FileWrite)) return -1;
  const auto* from = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(f->fd, from + done, size - done, f->pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      platform_note_error(n < 0 ? errno : ENOSPC);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  mark_written(f, f->pos, done);
  f->pos += static_cast<int64_t>(done);
  if (f->pos > f->length) f->length = f->pos;
  return static_cast<int64_t>(done);
}

int64_t file_length(int handle) {
  OpenFile* f = lookup(handle);
  if (f == nullptr) return -1;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return -1;
  return st.st_size;
}

void file_set_mapped_limit(int handle, size_t bytes) {
  if (OpenFile* f = lookup(handle)) f->mappedLimit = bytes;
}

int file_resize(int handle, int64_t length) {
  OpenFile* f = lookup(handle);
  if (f == nullptr || length < 0 || platform_fault(PlatformOp::Resize)) return -1;
  if (::ftruncate(f->fd, length) != 0) {
    platform_note_error(errno);
    return -1;
  }
  // Pages from the one holding the new end on may have lost their blocks (2).
  size_t kept = static_cast<size_t>(length) / g_page;
  if (f->written.size() > kept) f->written.resize(kept);
  f->length = length;
  return 0;
}

int file_close(int handle) {
  OpenFile* f = lookup(handle);
  if (f == nullptr) return -1;
  bool fault = platform_fault(PlatformOp::Close);
  drop_view(f);
  int rc = ::close(f->fd);
  if (rc != 0) platform_note_error(errno);
  *f = OpenFile{};
  return rc == 0 && !fault ? 0 : -1;
}

int file_remove(const char* path) {
  if (path == nullptr || platform_fault(PlatformOp::Remove)) return -1;
  if (::unlink(path) != 0) {
    platform_note_error(errno);
    return -1;
  }
  file_forget_at_exit(path);
  return 0;
}

namespace {

std::vector<std::string>& removed_at_exit() {
  static auto* names = new std::vector<std::string>;  // outlives every static destructor
  return *names;
}

void remove_at_exit() {
  for (const std::string& name : removed_at_exit()) ::unlink(name.c_str());
  removed_at_exit().clear();
}

}  // namespace

void file_remove_at_exit(const char* path) {
  // The list is made before the exit handler that walks it is registered: a failed allocation
  // here may end the process, and the handler must not find the list half made.
  std::vector<std::string>& names = removed_at_exit();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(remove_at_exit);
  }
  names.emplace_back(path);
}

void file_forget_at_exit(const char* path) {
  interrupt_forget_path(path);
  auto& names = removed_at_exit();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (*it == path) {
      names.erase(it);
      return;
    }
  }
}
