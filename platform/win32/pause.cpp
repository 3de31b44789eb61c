#include <windows.h>

#include "platform/pauses.h"

// In tenths of a second where it may be stopped: work that is no longer
// wanted lets its thread go at once.
void sleepfor(int seconds, const std::atomic<bool>* stop) {
  if (!stop) {
    if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
    return;
  }
  for (int tenths = seconds * 10; tenths > 0 && !stop->load(); --tenths) Sleep(100);
}
