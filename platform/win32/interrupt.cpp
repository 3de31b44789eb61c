// Ctrl+C, Ctrl+Break and the console closing on Windows. The system calls
// the handler on a thread of its own while the run goes on printing; it
// shuts standard output and standard error first, so that its line is the
// last one, and ends the process itself, as the system's own handler would
// have, before any other thread can write again.
#include "platform/interrupt.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/console.h"
#include "platform/win32/files.h"

namespace {

constexpr std::wstring_view message =
    L"framvik_export: interrupted; the export is not complete: rerun the same command\n";

// Asked once, as on POSIX.
bool errorconsole = false, outputconsole = false;

// The first event alone is reported.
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
void report() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (errorconsole && error != nullptr && error != INVALID_HANDLE_VALUE) {
    int shown = shownline.load();
    if (shown == transcriptinflight && outputconsole) {
      put(error, L"\n");  // the transcript's line may stand unfinished: the word goes below it
    } else {
      // Two more blanks for a "^C" shown behind the line.
      std::wstring blank(static_cast<size_t>(shown > 0 ? shown : 0) + 4, L' ');
      blank.front() = blank.back() = L'\r';
      put(error, blank);
    }
    put(error, message);
  }
}

BOOL WINAPI oninterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  outputgate().shut();  // once a write under way is done
  if (!reported.test_and_set()) report();
  // A photo received whole is on the disk under its name once its keep
  // ends, a few flushes later: those under way may end, for 5 s at most.
  for (int waited = 0; keepsunderway() > 0 && waited < 5000; waited += 10) Sleep(10);
  // The status the system's handler ends it with. Nothing more runs: no
  // destructor writes, and the files in flight stay under their temporary
  // names for the next run to clear.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void watchinterrupts() {
  DWORD mode = 0;
  errorconsole = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  outputconsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  SetConsoleCtrlHandler(oninterrupt, TRUE);
}
