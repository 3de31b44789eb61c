#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

void writeconsole(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing console
    text.remove_prefix(static_cast<size_t>(n));
  }
}
