#include "platform/thread_beside.h"

#include <system_error>
#include <utility>

#include "platform/interrupt.h"

bool ThreadBeside::start(std::function<void()> work) {
  if (thread_.joinable()) return false;
  // A new thread starts with its creator's mask: held back while it is made, the signals stay
  // held in it, and the caller's thread has them again at once.
  interrupt_hold();
  bool started = true;
  try {
    thread_ = std::thread(std::move(work));
  } catch (const std::system_error&) {
    started = false;
  }
  interrupt_release();
  return started;
}

void ThreadBeside::join() {
  if (thread_.joinable()) thread_.join();
}
