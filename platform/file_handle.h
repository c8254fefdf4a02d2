// platform/file_handle.h
// Raw read-write file handles, for the index file. A handle is a small positive number (0 is
// never a handle); its position is kept in memory, so a seek costs no system call. Mapped reads
// of pages this handle has written are copies from a read-only shared mapping of the file,
// without a system call; every write, and every other read, takes one. Nothing touches a page
// of the mapping that the file system has not allocated, so a full disk fails a write with an
// error and never ends the process with a signal. The mapped pages held stay below a few MiB.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens `path` for reading and writing as raw bytes, creating it (owner read and write only)
// when missing; a handle, or 0 on failure.
int file_open_rw(const char* path);
// Takes over an open descriptor (as file_create_unique does); a handle, or 0.
int file_adopt(int fd);
// Sets the position; the new position, or -1 on failure.
int64_t file_seek(int handle, int64_t pos);
// Reads up to `size` bytes at the position and moves it; the number read (0 at the end), -1 on
// failure.
int64_t file_read(int handle, void* bytes, size_t size);
// As file_read, but a copy from the file's read-only mapping where this handle has written
// every page of the range; for reads that scatter over a large file.
int64_t file_read_mapped(int handle, void* bytes, size_t size);
// Sets how many bytes of mapped pages the handle's reads may hold before it drops them (8 MiB
// until set), for a caller that keeps memory of its own beside them.
void file_set_mapped_limit(int handle, size_t bytes);
// Writes `size` bytes at the position and moves it; the number written, -1 on failure.
int64_t file_write(int handle, const void* bytes, size_t size);
// The length of the file; -1 on failure.
int64_t file_length(int handle);
// Makes the file `length` bytes long; bytes added read as zeros. 0, or -1 on failure.
int file_resize(int handle, int64_t length);
// Closes the handle; 0, or -1 on failure (the handle is gone either way).
int file_close(int handle);
// Deletes the file named `path`; 0, or -1 on failure.
int file_remove(const char* path);

// Removal at exit
// `path` is deleted when the process ends (also through exit() after a fatal error), unless
// file_remove deletes it first or file_forget_at_exit lets it be.
void file_remove_at_exit(const char* path);
// `path` needs no removal at exit any more (it is to be kept).
void file_forget_at_exit(const char* path);
