// platform/process.h
// Worker processes and what they hand back, for the parallel record loop: a fork whose child
// dies with its parent, the wait for one child, the CPUs online, and spools (unlinked temporary
// files in the current directory) that a worker writes and its parent reads afterwards. A spool
// has no name once it is made, so neither a signal nor a crash leaves one behind.
#pragma once
#include <cstddef>
#include <cstdint>

// The processors online; 1 when the system does not say.
int process_online_cpus();

// Forks with the signals held back (platform/interrupt.h), so that none comes between the fork
// and the child's own handlers: the child's pid in the parent, 0 in the child, -1 on failure
// (the reason noted). The child is killed when its parent ends, and must call
// interrupt_install_worker before it releases the signals (interrupt_release), which the
// parent does on return as well.
int process_fork();
// Waits for the child `pid`: its exit status, or 128 plus the number of the signal that ended
// it; -1 when it cannot be waited for.
int process_wait(int pid);
// Ends the child `pid` at once (SIGKILL) and waits for it.
void process_kill(int pid);
// Ends this process at once with `status`: no handler registered with atexit runs and no
// stream is flushed.
[[noreturn]] void process_exit_now(int status);

// A new spool, open for reading and writing: its descriptor, or -1 (the reason noted).
int process_spool();
// Makes `target` (1 for standard output, 2 for standard error) write into the spool `fd`.
bool process_redirect(int fd, int target);
// The bytes the spool holds now; -1 when that cannot be had.
int64_t process_spool_length(int fd);
// Reads up to `size` bytes from byte `pos` of the file open as `fd` (a spool, the input), or
// with `pos` -1 from where the descriptor stands (a pipe); the number read, 0 at its end, -1
// on failure.
int64_t process_read_at(int fd, void* bytes, size_t size, int64_t pos);
// Writes all `size` bytes to the descriptor `fd` (a spool, standard output or error, a pipe);
// false when they could not all be written.
bool process_write_all(int fd, const void* bytes, size_t size);
// Copies the first `size` bytes of the spool `from` to the descriptor `to` at its position,
// inside the kernel; the number of bytes copied, less than `size` when the copy stopped (the
// caller writes the rest itself, and meets the failure there).
int64_t process_copy(int from, int64_t size, int to);
// A pipe: its read end in fds[0], its write end in fds[1]; false on failure.
bool process_pipe(int fds[2]);
void process_close(int fd);
