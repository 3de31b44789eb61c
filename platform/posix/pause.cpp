#include <time.h>

#include <cerrno>

#include "platform/pauses.h"

namespace {

void sleepfor(timespec left) {
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// In tenths of a second where it may be stopped: work that is no longer
// wanted lets its thread go at once.
void sleepfor(int seconds, const std::atomic<bool>* stop) {
  if (!stop) return sleepfor(timespec{seconds, 0});
  for (int tenths = seconds * 10; tenths > 0 && !stop->load(); --tenths) sleepfor(timespec{0, 100000000});
}
