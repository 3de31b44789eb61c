#include <windows.h>

#include "platform/pause.h"

void pauseseconds(int seconds) {
  if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
}
