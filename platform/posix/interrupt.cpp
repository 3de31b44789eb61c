// SIGINT, SIGTERM, SIGHUP and SIGPIPE on POSIX. The handler does only what
// is safe at any instant of the run, on any of its threads: write(2),
// lock-free atomics, signal() and raise(). It wakes the rescue thread,
// which shuts the console, writes the line, puts on the disk the files
// received whole and then ends the process by the signal.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/services.h"
#include "platform/terminal.h"

namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the files received whole are given to get on the disk. The batch
// holds at most 256 files or 64 MiB, which a healthy disk syncs in well
// under a second and a slow stick (15 MB/s) in about four; a person who
// will not wait presses Ctrl-C again, and a service manager that sends
// SIGTERM waits longer than this before it kills.
constexpr std::chrono::seconds diskwait{5};
// What a write under way to standard output is given to finish before the
// line (a reader that has stopped reading holds it up).
constexpr std::chrono::seconds consolewait{1};

constexpr char message[] =
    "framvik_export: interrupted; the export is not complete: rerun the same command\n";
constexpr char spaces[] = "                                                                ";

// Asked once: isatty is not safe in a handler.
volatile sig_atomic_t errorterminal = 0, outputterminal = 0;

// The first interrupt alone is reported and rescued, on whichever thread it lands.
std::atomic_flag reported;  // clear

// The self-pipe the handler wakes the rescue thread through, and whether
// that thread runs (else the handler ends the process itself, as it did
// before there was one).
int wake[2] = {-1, -1};
std::atomic<bool> rescuing{false};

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

// The line on a terminal's standard error: below a transcript line left
// unfinished, else over the progress line.
void tell(bool outputmidline) {
  if (!errorterminal) return;
  int shown = shownline.load();
  if (shown == transcriptinflight && outputterminal && outputmidline) {
    put("\n", 1);
  } else {
    // Two more blanks for the "^C" the terminal echoes behind the line.
    put("\r", 1);
    blanks(static_cast<size_t>(shown > 0 ? shown : 0) + 2);
    put("\r", 1);
  }
  put(message, sizeof message - 1);
}

// Ended as without this handler, so that the exit status names the signal.
void endbysignal(int signo) {
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

extern "C" void oninterrupt(int signo) {
  int saved = errno;  // the thread it landed on goes on
  if (reported.test_and_set()) {
    // A second interrupt ends at once; a write of the interrupted run to a
    // reader that has gone is no interrupt, and is dropped.
    if (signo != SIGPIPE) endbysignal(signo);
  } else if (!rescuing.load()) {
    tell(true);
    endbysignal(signo);
  } else {
    interrupted.store(true);
    unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
  }
  errno = saved;
}

// syncnames on a thread of its own, waited for `diskwait` at most: a disk
// that hangs must not hold the end of the run. What could not get there
// is not told: nothing more is written.
void putondisk() {
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool done = false;  // guarded by mutex
  try {
    std::thread([] {
      std::vector<std::string> lost;
      std::string err;
      files().syncnames(&lost, &err);
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      changed.notify_all();
    }).detach();
  } catch (...) {
    return;  // no thread: what waits is dropped, as a kill would
  }
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, diskwait, [] { return done; });
}

// Once woken: every thread that would print, request or pause parks from
// now on (the handler set `interrupted`), the console is shut behind the
// line, and the files received whole are put on the disk, unless the run
// has already got as far as its end, which put them there.
void rescue() {
  unsigned char signo = 0;
  while (::read(wake[0], &signo, 1) != 1) {  // only a signal landing here fails it
  }
  shutconsole(consolewait, tell);
  if (!runended.load()) putondisk();
  endbysignal(signo);
}

// The pipe and the thread, before any handler is set.
void startrescue() {
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  ::fcntl(wake[1], F_SETFL, O_NONBLOCK);  // one byte is ever written
  try {
    std::thread(rescue).detach();
    rescuing.store(true);
  } catch (...) {
  }
}

}  // namespace

void watchinterrupts() {
  errorterminal = ::isatty(STDERR_FILENO);
  outputterminal = ::isatty(STDOUT_FILENO);
  startrescue();
  struct sigaction action = {};
  action.sa_handler = oninterrupt;
  action.sa_flags = SA_RESTART;  // the threads it lands on go on with their calls
  sigemptyset(&action.sa_mask);
  for (int signo : watched) sigaddset(&action.sa_mask, signo);  // one handler at a time per thread
  for (int signo : watched) {
    struct sigaction before = {};
    if (::sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signo, &action, nullptr);
  }
}
