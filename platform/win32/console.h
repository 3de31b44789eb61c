// Standard output and standard error of the Windows program, which the
// console handler closes for good: it runs on a thread of its own while
// the run goes on printing, and its line must be the last text of the run.
#pragma once

#include <mutex>

// Every write to standard output or standard error passes it, each whole
// under its lock; once shut, none does.
class OutputGate {
 public:
  OutputGate() = default;
  OutputGate(const OutputGate&) = delete;
  OutputGate& operator=(const OutputGate&) = delete;

  // Runs `write` under the lock, or not at all once the gate is shut.
  template <typename Write>
  void pass(Write write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shut_) write();
  }
  // Returns once the write under way, if any, is done; no other passes after it.
  void shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_ = true;
  }

 private:
  std::mutex mutex_;
  bool shut_ = false;  // guarded by mutex_
};

// The gate of the process's standard output and standard error
// (platform/win32/console.cpp).
OutputGate& outputgate();
