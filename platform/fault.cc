#include "platform/fault.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstddef>

bool g_platformCounting = false;
bool g_platformFastPaths = true;

namespace {
struct Countdown {
  int count = 0;     // calls since the last disarm
  int failAt = 0;    // 0: never; otherwise the call number that fails
  bool persist = false;
};
std::array<Countdown, static_cast<size_t>(PlatformOp::kCount)> g_countdowns;
int g_lastError = 0;
}  // namespace

int platform_last_error() { return g_lastError; }

void platform_note_error(int error) { g_lastError = error; }

void platform_fail_nth(PlatformOp op, int nth, bool persist) {
  Countdown& c = g_countdowns[static_cast<size_t>(op)];
  c.failAt = nth > 0 ? c.count + nth : 0;
  c.persist = persist;
  g_platformCounting = true;
}

void platform_fail_none() {
  for (Countdown& c : g_countdowns) c = Countdown{};
  // Counting stays on once a test has used the countdowns, so that platform_op_count works
  // for a clean run; it costs one branch per operation.
  g_platformCounting = true;
}

void platform_faults_off() {
  for (Countdown& c : g_countdowns) c = Countdown{};
  g_platformCounting = false;
}

int platform_op_count(PlatformOp op) { return g_countdowns[static_cast<size_t>(op)].count; }

bool platform_fault_slow(PlatformOp op) {
  Countdown& c = g_countdowns[static_cast<size_t>(op)];
  if (c.count < INT_MAX) ++c.count;  // a count stops at INT_MAX (a read of gigabytes)
  if (c.failAt == 0) return false;
  bool fails = c.count == c.failAt || (c.persist && c.count > c.failAt);
  if (fails) g_lastError = EIO;
  return fails;
}

int platform_calls_passing_slow(PlatformOp op) {
  const Countdown& c = g_countdowns[static_cast<size_t>(op)];
  if (c.failAt == 0 || (c.count >= c.failAt && !c.persist)) return INT_MAX;
  return c.count >= c.failAt ? 0 : c.failAt - c.count - 1;
}

void platform_count_calls_slow(PlatformOp op, int n) {
  assert(n >= 0 && n <= platform_calls_passing_slow(op));
  int& count = g_countdowns[static_cast<size_t>(op)].count;
  count = n > INT_MAX - count ? INT_MAX : count + n;
}
