/*
 * Pauses the calling thread for whole seconds, despite signals.
 */
#include <time.h>

#include <cerrno>

#include "platform/pauses.h"

void sleepfor(int seconds) {
  timespec left{seconds, 0};
  // On EINTR, left holds the time still unslept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
