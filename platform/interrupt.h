// platform/interrupt.h
// What the program does when it is told to stop (SIGINT, SIGTERM, SIGHUP) or meets its
// file-size limit (SIGXFSZ): it deletes the temporary files it remembers, writes one line to
// standard error saying that the conversion was interrupted and "flat.out" is incomplete, and
// ends by the same signal, so that a shell sees 128 plus its number. The handler makes only
// async-signal-safe calls; the names it needs are kept in static buffers beforehand. The same
// names are deleted at exit, which covers a process ended by a failed allocation before the
// file's other bookkeeping (which itself allocates) was done.
#pragma once

// Installs the handler for the four signals and the deletion at exit.
void interrupt_install();

// The temporary file `path` (as it was created, relative to the current directory) is deleted
// when a signal or exit ends the process; false when it does not fit the buffers (four names of
// up to 4095 bytes), which only loses that deletion. Nothing is allocated.
bool interrupt_remember_path(const char* path);
// `path` was deleted or is to be kept: a signal leaves it alone.
void interrupt_forget_path(const char* path);

// The output file open as `fd` is cut back to a whole number of `unit`-byte lines when a signal
// ends the process, so that a write the signal cut short leaves no part of a line; -1 forgets it.
void interrupt_cut_output(int fd, int unit);

// Holds the four signals back, from before a temporary file is created until its name is
// remembered, so that none can end the process in between; the release delivers what came.
void interrupt_hold();
void interrupt_release();

// The worker processes of the parallel record loop (`count` pids, at most 64; 0 forgets them):
// a signal kills them and waits for them before anything else, so that none writes on after
// the output was cut back and no worker is left running.
void interrupt_set_workers(const int* pids, int count);
// In a worker, right after the fork: the temporary files and the output remembered so far
// are the parent's, and so is the account of a signal. The handler deletes only the files the
// worker remembers from now on and ends the worker at once with 128 plus the signal's number,
// for the parent to end by that signal itself (interrupt_end_by).
void interrupt_install_worker();
// Ends the process as a signal `number` does: for the four signals handled, everything the
// handler does (the workers killed, the files deleted, the output cut back, the line on
// standard error); for any other, the workers killed and the files deleted. Never returns.
[[noreturn]] void interrupt_end_by(int number);
