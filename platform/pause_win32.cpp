/*
 * Holds up the calling thread, console flushed first.
 */
#include <windows.h>

#include "platform/platform.h"

void Platform::pause(int seconds) {
  console_.flush();
  // Negative seconds would wrap to a huge DWORD.
  if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
}
