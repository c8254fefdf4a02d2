/*
 * Maps the mode bits that stat() reports for a path to one enum value, and that value to the words
 * a message uses.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

FileKind file_kind(const char* path) {
  struct stat st;
  // Every stat() failure ends here, so a dangling link or a path behind an unsearchable directory
  // also counts as missing.
  if (path == nullptr || ::stat(path, &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return FileKind::kFifo;
  if (S_ISCHR(st.st_mode)) return FileKind::kCharDevice;
  if (S_ISBLK(st.st_mode)) return FileKind::kBlockDevice;
  // stat() follows links, so a socket is what remains.
  return FileKind::kSocket;
}

const char* file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing: return "missing";
    case FileKind::kRegular: return "a regular file";
    case FileKind::kDirectory: return "a directory";
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kCharDevice: return "a character device";
    case FileKind::kBlockDevice: return "a block device";
    case FileKind::kSocket: return "a socket";
  }
  return "not a regular file";
}
