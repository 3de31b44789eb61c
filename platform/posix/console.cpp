#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/terminal.h"

namespace {

TerminalText terminal;

// Set at the first write to standard output that fails (a full disk, a
// pipe closed while SIGPIPE is ignored): from there on the transcript is
// lost, which standard error is told once, and nothing more is written.
std::atomic<bool> lost{false};

// Waits until `fd`, which a caller set non-blocking, takes bytes again.
bool waitwritable(int fd) {
  pollfd wanted{fd, POLLOUT, 0};
  return ::poll(&wanted, 1, -1) > 0 || errno == EINTR;
}

// Writes all of `text`; false, with the cause in *why, when the rest cannot go.
bool writebytes(std::string_view text, int fd, std::string* why) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitwritable(fd)) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Asked at every write: standard output may be pointed elsewhere meanwhile.
void writeconsole(std::string_view text) {
  if (lost.load()) return;
  std::string why;
  bool written = ::isatty(STDOUT_FILENO) ? writebytes(terminal.visible(text), STDOUT_FILENO, &why)
                                         : writebytes(text, STDOUT_FILENO, &why);
  if (written || lost.exchange(true)) return;
  writeerror("framvik_export: the transcript could not be written to standard output: " + why + "\n");
}

bool erroristerminal() { return ::isatty(STDERR_FILENO); }

void writeerror(std::string_view text) {
  std::string ignored;  // nowhere left to report a failing standard error
  writebytes(text, STDERR_FILENO, &ignored);
}

int errorwidth() {
  struct winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
