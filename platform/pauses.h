// The pause service: the run held up for a time, as the retry rule wants.
#pragma once

class Pauses {
 public:
  Pauses() = default;
  Pauses(const Pauses&) = delete;
  Pauses& operator=(const Pauses&) = delete;
  virtual ~Pauses() = default;

  // Holds up the run for `seconds`, the console written out first.
  virtual void pause(int seconds) = 0;
};

// Each system's own sleep of `seconds` (platform/posix/pause.cpp,
// platform/win32/pause.cpp).
void sleepfor(int seconds);
