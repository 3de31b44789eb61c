#include <time.h>

#include <cerrno>

#include "platform/pause.h"

void pauseseconds(int seconds) {
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
