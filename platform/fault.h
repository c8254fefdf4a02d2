// platform/fault.h
// Countdowns that make a chosen platform operation fail, for the tests that prove every failure
// path. Inert until a test arms one: the fast paths test one flag that is almost always false.
#pragma once
#include <cstdint>

enum class PlatformOp : uint8_t {
  Open,       // stream_open
  ReadByte,   // a refill of a read stream's buffer
  Write,      // a write of a stream's buffer to its file
  Seek,       // stream_seek
  Flush,      // stream_flush
  Close,      // stream_close
  FileOpen,   // file_open_rw, file_create_unique
  FileRead,   // file_read
  FileWrite,  // file_write
  FileSeek,   // file_seek
  Resize,     // file_resize
  Remove,     // file_remove
  Alloc,      // platform_alloc
  kCount
};

// Arms a countdown: the nth call of `op` from now on fails (1 fails the next call); with
// `persist` that call and every later one fail.
void platform_fail_nth(PlatformOp op, int nth, bool persist = false);
// Disarms every countdown and zeroes every count.
void platform_fail_none();
// Calls of `op` since the last platform_fail_none().
int platform_op_count(PlatformOp op);

// The system's reason (an errno value) for the last failure of a platform operation, for the
// messages that tell a person why; an injected failure is noted as EIO. 0 before any failure.
int platform_last_error();
// Notes `error` (errno after a failed system call) as the reason of the failure at hand.
void platform_note_error(int error);

// True when this call of `op` is to fail. Every platform operation that can fail asks first.
bool platform_fault_slow(PlatformOp op);
extern bool g_platformCounting;
inline bool platform_fault(PlatformOp op) {
  return __builtin_expect(g_platformCounting, 0) && platform_fault_slow(op);
}
