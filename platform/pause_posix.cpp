#include <time.h>

#include <cerrno>

#include "platform/platform.h"

void Platform::pause(int seconds) {
  console_.flush();
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
