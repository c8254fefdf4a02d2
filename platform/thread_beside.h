// platform/thread_beside.h
// Work done in a thread beside the caller's. The thread holds the interrupt signals back for
// all its life, so that a signal always reaches the caller's thread, whose handler does what a
// signal asks (platform/interrupt.h); the work must report nothing and end the process never.
#pragma once
#include <functional>
#include <thread>

class ThreadBeside {
 public:
  ThreadBeside() = default;
  ThreadBeside(const ThreadBeside&) = delete;
  ThreadBeside& operator=(const ThreadBeside&) = delete;
  ~ThreadBeside() { join(); }

  // Starts `work` in its thread; false when no thread could be had, and nothing runs then.
  bool start(std::function<void()> work);
  // Waits until the work has returned; nothing when none was started.
  void join();

 private:
  std::thread thread_;
};
