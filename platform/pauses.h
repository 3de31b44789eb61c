// The pause service: the run held up for a time, as the retry rule wants.
#pragma once

#include <atomic>

class Pauses {
 public:
  Pauses() = default;
  Pauses(const Pauses&) = delete;
  Pauses& operator=(const Pauses&) = delete;
  virtual ~Pauses() = default;

  // Holds up the run for `seconds`, the console written out first; ends
  // early once `*stop` is true (null: never).
  virtual void pause(int seconds, const std::atomic<bool>* stop) = 0;
};

// Each system's own sleep of `seconds`, ended early once `*stop` is true
// (platform/posix/pause.cpp, platform/win32/pause.cpp).
void sleepfor(int seconds, const std::atomic<bool>* stop = nullptr);
