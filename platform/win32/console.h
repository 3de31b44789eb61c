// Standard output and standard error of the Windows program, which the
// interrupt closes for good: it is handled on a thread of its own while
// the run goes on printing, and its line must be the last text of the run.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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
    if (!shut_.load()) write();
  }
  // Shuts the gate once the write under way, if any, is done, or after
  // `wait` while it is not (a full pipe or a console in selection mode
  // holds a write for as long as it likes), and runs `last(underway)`
  // before any other write can pass: `underway` tells that a write still
  // holds the gate. No write passes after it.
  template <typename Last>
  void shut(std::chrono::milliseconds wait, Last last) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    for (auto end = std::chrono::steady_clock::now() + wait;
         !lock.owns_lock() && std::chrono::steady_clock::now() < end; lock.try_lock()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    shut_.store(true);
    last(!lock.owns_lock());
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> shut_{false};  // set once, under mutex_ unless a write held it too long
};

// The gate of the process's standard output and standard error
// (platform/win32/console.cpp).
OutputGate& outputgate();
