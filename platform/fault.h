// platform/fault.h
// Countdowns that make a chosen platform operation fail, for the tests that prove every failure
// path, and the switch of the bulk reads. Inert until a test arms a countdown: the fast paths
// test one flag that is almost always false.
#pragma once
#include <climits>
#include <cstdint>

enum class PlatformOp : uint8_t {
  Open,       // stream_open
  ReadByte,   // each byte a read stream hands out: a stream_getc, or one byte of a bulk read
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
  New,        // operator new, where a test replaces it with one that asks
  kCount
};

// Countdowns
// Arms a countdown: the nth call of `op` from now on fails (1 fails the next call); with
// `persist` that call and every later one fail.
void platform_fail_nth(PlatformOp op, int nth, bool persist = false);
// Disarms every countdown and zeroes every count; counting stays on.
void platform_fail_none();
// Disarms every countdown, zeroes every count and stops counting: what follows runs as in a
// process where no test has used the countdowns (platform_faults_possible may be false again).
void platform_faults_off();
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

// True once a test has armed a countdown, lowered the free memory figure
// (platform/free_memory.h) or turned the fast paths off: a run then keeps to the one order of
// operations that the countdowns count.
bool platform_faults_possible();

// Bulk calls: a read that takes a run of bytes at once makes one call of `op` per byte, as
// reading them one at a time would, so a countdown fails the same byte either way.
int platform_calls_passing_slow(PlatformOp op);
void platform_count_calls_slow(PlatformOp op, int n);
// How many calls of `op` from now on pass before one fails; INT_MAX while none is armed.
inline int platform_calls_passing(PlatformOp op) {
  return __builtin_expect(g_platformCounting, 0) ? platform_calls_passing_slow(op) : INT_MAX;
}
// Counts `n` calls of `op` made at once, none of which may be one that fails (see above).
inline void platform_count_calls(PlatformOp op, int n) {
  if (__builtin_expect(g_platformCounting, 0)) platform_count_calls_slow(op, n);
}

// The fast paths
// True (the default) when reads may take runs of buffered bytes at once; false makes every
// byte pass stream_getc, for the tests that compare the two ways. Countdowns do not change it.
extern bool g_platformFastPaths;
inline bool platform_fast_paths() { return g_platformFastPaths; }

// Sets the fast paths for its lifetime and restores them afterwards.
class ScopedFastPaths {
 public:
  explicit ScopedFastPaths(bool on) : before_(g_platformFastPaths) { g_platformFastPaths = on; }
  ~ScopedFastPaths() { g_platformFastPaths = before_; }
  ScopedFastPaths(const ScopedFastPaths&) = delete;
  ScopedFastPaths& operator=(const ScopedFastPaths&) = delete;

 private:
  bool before_;
};
