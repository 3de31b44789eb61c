// SIGINT, SIGTERM and SIGHUP on POSIX. The handler does only what is safe
// at any instant of the run, on any of its threads: write(2), lock-free
// atomics, signal() and raise().
#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};

constexpr char message[] =
    "framvik_export: interrupted; the export is not complete: run the same command again to finish it\n";
constexpr char spaces[] = "                                                                ";

// Asked once: isatty is not safe in a handler.
volatile sig_atomic_t errorterminal = 0, outputterminal = 0;

// The first interrupt alone is reported, on whichever thread it lands.
std::atomic_flag reported;  // clear

void put(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that has gone (SIGHUP) takes nothing
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void blanks(size_t count) {
  while (count > 0) {
    size_t n = count < sizeof spaces - 1 ? count : sizeof spaces - 1;
    put(spaces, n);
    count -= n;
  }
}

extern "C" void oninterrupt(int signo) {
  if (!reported.test_and_set() && errorterminal) {
    int shown = shownline.load();
    if (shown == transcriptinflight && outputterminal) {
      put("\n", 1);  // the transcript's line may stand unfinished: the word goes below it
    } else {
      // Two more blanks for the "^C" the terminal echoes behind the line.
      put("\r", 1);
      blanks(static_cast<size_t>(shown > 0 ? shown : 0) + 2);
      put("\r", 1);
    }
    put(message, sizeof message - 1);
  }
  // Ended as without this handler, so that the exit status names the signal.
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

}  // namespace

void watchinterrupts() {
  errorterminal = ::isatty(STDERR_FILENO);
  outputterminal = ::isatty(STDOUT_FILENO);
  struct sigaction action = {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  for (int signo : watched) sigaddset(&action.sa_mask, signo);  // one handler at a time per thread
  for (int signo : watched) {
    struct sigaction before = {};
    if (::sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signo, &action, nullptr);
  }
}
