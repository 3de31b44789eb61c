/*
 * Blocks the calling thread for whole seconds; zero or less returns at once.
 */
#include <windows.h>

#include "platform/pauses.h"

void sleepfor(int seconds) {
  if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
}
