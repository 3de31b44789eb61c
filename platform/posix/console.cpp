#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace {

TerminalText terminal;

void writebytes(std::string_view text, int fd = STDOUT_FILENO) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing console
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Asked at every write: standard output may be pointed elsewhere meanwhile.
void writeconsole(std::string_view text) {
  if (::isatty(STDOUT_FILENO)) {
    writebytes(terminal.visible(text));
  } else {
    writebytes(text);
  }
}

bool erroristerminal() { return ::isatty(STDERR_FILENO); }

void writeerror(std::string_view text) { writebytes(text, STDERR_FILENO); }
