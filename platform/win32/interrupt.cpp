// Ctrl+C, Ctrl+Break, the console closing, logoff and shutdown on Windows,
// handled as POSIX handles its signals. The system calls the handler on a
// thread of its own, one for each event, while the run goes on; logoff
// and shutdown come to a hidden window (platform/win32/sessionend.h). The first
// event sets `interrupted`, so that no thread starts a request, pause or
// print from then on, and hands the rest to the rescue: the console shut
// behind the line, the keeps under way let end, the copies set aside put
// back and the names put on the disk, for a few seconds at most. The
// process then ends with the status the system's own handler gives it. A
// second event ends it at once.
#include "platform/interrupt.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/services.h"
#include "platform/terminal.h"
#include "platform/threads.h"
#include "platform/win32/files.h"
#include "platform/win32/sessionend.h"

namespace {

// As on POSIX: what the keeps under way and the names are given to get on
// the disk, and what a write under way to standard output or standard
// error is given to finish before the line.
constexpr DWORD diskwait = 5000;
constexpr std::chrono::seconds consolewait{1};

constexpr std::wstring_view message =
    L"framvik_export: interrupted; the export is not complete: rerun the same command\n";

// Asked once, as on POSIX.
bool errorconsole = false, outputconsole = false;

// The first event alone is reported and rescued, on whichever thread it comes.
std::atomic_flag reported;  // clear

void put(HANDLE error, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;  // a console that is closing takes nothing
    text.remove_prefix(written);
  }
}

// The line on a console window's standard error, if that is one: below the
// transcript's unfinished line, or over the progress line.
void tell(bool outputmidline) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!errorconsole || error == nullptr || error == INVALID_HANDLE_VALUE) return;
  int shown = shownline.load();
  if (shown == transcriptinflight && outputconsole && outputmidline) {
    put(error, L"\n");
  } else {
    // Two more blanks for a "^C" shown behind the line.
    std::wstring blank(static_cast<size_t>(shown > 0 ? shown : 0) + 4, L' ');
    blank.front() = blank.back() = L'\r';
    put(error, blank);
  }
  put(error, message);
}

// The status the system's handler ends the process with. Nothing more
// runs: no destructor writes, and the files in flight stay under their
// temporary names for the next run to clear.
[[noreturn]] void end() {
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  parkforever();  // the call returns only once the process is ending
}

// A photo received whole is on the disk under its name once its keep
// ends, a few flushes later; then the copies set aside that no fresh one
// replaced take their names back and the folders the run made are
// flushed. All on a thread of its own, waited for `diskwait` at most, so
// that a disk that hangs does not hold the end. What could not get there
// is not told: nothing more is written.
DWORD WINAPI putondisk(void*) {
  for (ULONGLONG until = GetTickCount64() + diskwait; keepsunderway() > 0 && GetTickCount64() < until;) {
    Sleep(10);
  }
  std::vector<std::string> lost;
  std::string err;
  files().syncnames(&lost, &err);
  return 0;
}

// The console shut behind the line, then the disk, unless the run has got
// as far as its end, which put everything there.
[[noreturn]] void rescue() {
  shutconsole(consolewait, tell);
  if (!runended.load()) {
    HANDLE helper = CreateThread(nullptr, 0, putondisk, nullptr, 0, nullptr);
    if (helper != nullptr) WaitForSingleObject(helper, diskwait);
  }
  end();
}

DWORD WINAPI rescuethread(void*) { rescue(); }

// Typed by a person; the others come from the system.
bool typed(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

BOOL WINAPI oninterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (reported.test_and_set()) {
    // A second Ctrl+C ends the run at once. The console closing after an
    // interrupt waits for the rescue under way: the system ends the
    // process as soon as the handler returns, and after its own bound.
    if (typed(event)) end();
    parkforever();
  }
  interrupted.store(true);
  // After a close, logoff or shutdown event the system ends the process as
  // soon as the handler returns: this one does the rescue itself. After
  // Ctrl+C it must return, as the system may call no other handler (Wine
  // calls none, a second Ctrl+C's included) until it has.
  if (typed(event)) {
    HANDLE thread = CreateThread(nullptr, 0, rescuethread, nullptr, 0, nullptr);
    if (thread != nullptr) {
      CloseHandle(thread);
      return TRUE;
    }
  }
  rescue();
}

// The session's end heard by the hidden window, as the console handler
// would have heard it without user32.
[[noreturn]] void onsessionend(bool logoff) {
  oninterrupt(logoff ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
  parkforever();
}

}  // namespace

void watchinterrupts() {
  DWORD mode = 0;
  errorconsole = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  outputconsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  SetConsoleCtrlHandler(oninterrupt, TRUE);
  // Under qemu-i386 the run keeps to one thread (platform/win32/threads.cpp).
  if (severalthreads()) watchsessionend(onsessionend);
}
