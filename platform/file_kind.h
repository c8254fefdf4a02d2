// platform/file_kind.h
// What a path names, found without opening it (opening a FIFO for reading would wait for a
// writer): the input must be a regular file, as it is read twice.
#pragma once

enum class FileKind { kMissing, kRegular, kDirectory, kFifo, kCharDevice, kBlockDevice, kSocket };

// The kind of file `path` names, following symbolic links; kMissing when it cannot be asked.
FileKind file_kind(const char* path);
// "a directory", "a FIFO", "a character device", ... for the messages.
const char* file_kind_text(FileKind kind);
