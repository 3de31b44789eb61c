#include <time.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/window_posix.h"

// Nothing waits to be put on the disk through a pause.
void Platform::pause(int seconds) {
  console_.flush();
  if (window_) window_->settleall();
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
