// platform/run_lock.h
// One conversion per directory at a time: an advisory lock (flock) on the directory that the
// run writes "flat.out" into, taken before "flat.out" is created or emptied and held until the
// run ends or the process exits. Locking the directory rather than the file creates nothing, so
// a run that stops before its output is opened leaves the directory as it was.
#pragma once

enum class RunLock {
  kTaken,  // this process holds the lock
  kBusy,   // another process holds it
  kNone,   // the directory cannot be opened or locked here; the reason is noted
};

// Takes the lock on `directory` without waiting. A lock this process took before is released
// first.
RunLock run_lock_take(const char* directory);
// Releases the lock, if one is held.
void run_lock_release();
