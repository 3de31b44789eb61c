#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace {

TerminalText terminal;

// Set at the first write to standard output that fails (a full disk, a
// pipe closed while SIGPIPE is ignored): from there on the transcript is
// lost, which standard error is told once, and nothing more is written.
std::atomic<bool> lost{false};

// Held by every write to standard output or standard error, so that the
// interrupt's line comes after the whole of a write under way and before
// anything else. It guards `midline`; `shut` is set with it held.
std::mutex writing;
std::atomic<bool> shut{false};
bool midline = false;  // standard output's last byte was no line feed

// Waits until `fd`, which a caller set non-blocking, takes bytes again.
bool waitwritable(int fd) {
  pollfd wanted{fd, POLLOUT, 0};
  return ::poll(&wanted, 1, -1) > 0 || errno == EINTR;
}

// Writes all of `text`; false, with the cause in *why, when the rest cannot go.
bool writebytes(std::string_view text, int fd, std::string* why) {
  while (!text.empty()) {
    if (fd == STDOUT_FILENO && shut.load()) {
      *why = "shut";  // interrupted: never told
      return false;
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitwritable(fd)) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    if (fd == STDOUT_FILENO) midline = text[static_cast<size_t>(n) - 1] != '\n';
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void writeerrorheld(std::string_view text) {
  std::string ignored;  // nowhere left to report a failing standard error
  if (!shut.load()) writebytes(text, STDERR_FILENO, &ignored);
}

}  // namespace

// Asked at every write: standard output may be pointed elsewhere meanwhile.
// A write that fails once the run is interrupted (SIGPIPE, the reader
// gone) is not told: the interrupt's line says what there is to say.
void writeconsole(std::string_view text) {
  std::unique_lock<std::mutex> lock(writing);
  if (shut.load() || interrupted.load()) {
    lock.unlock();
    parkforever();
  }
  if (lost.load()) return;
  std::string why;
  bool written = ::isatty(STDOUT_FILENO) ? writebytes(terminal.visible(text), STDOUT_FILENO, &why)
                                         : writebytes(text, STDOUT_FILENO, &why);
  if (!written && (shut.load() || interrupted.load())) {
    lock.unlock();
    parkforever();
  }
  if (written || lost.exchange(true)) return;
  writeerrorheld("framvik_export: the transcript could not be written to standard output: " + why + "\n");
}

// Tried every 10 ms rather than with a timed lock, which ThreadSanitizer
// does not follow.
void shutconsole(std::chrono::milliseconds wait, void (*last)(bool outputmidline)) {
  std::unique_lock<std::mutex> lock(writing, std::try_to_lock);
  for (auto end = std::chrono::steady_clock::now() + wait;
       !lock.owns_lock() && std::chrono::steady_clock::now() < end; lock.try_lock()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  shut.store(true);
  last(!lock.owns_lock() || midline);  // a write still under way may have left it so
}

bool erroristerminal() { return ::isatty(STDERR_FILENO); }

void writeerror(std::string_view text) {
  std::lock_guard<std::mutex> lock(writing);
  writeerrorheld(text);
}

// SIGPIPE held back on this thread while it writes, then taken if it
// came: a write to a pipe whose reader has gone raises it on the writing
// thread, and it would end the run as an interrupt does.
void writeplainerror(std::string_view text) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  timespec now = {0, 0};
  while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

int errorwidth() {
  struct winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
