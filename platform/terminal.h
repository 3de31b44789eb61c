// The run's console: the transcript held and written out in order, and
// what the system's standard output and standard error are given. On a
// terminal (a console window on Windows) every control character but the
// line feed is shown as a visible character, so that no text from outside
// can drive it; redirected output gets the bytes unchanged. A terminal's
// standard error shows the progress line of a long body, and nothing else.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/console.h"

// The console's text, held and written out in order: by flush (before
// every request and pause), once 64 KiB have gathered, and when the console
// goes at the end of the run. Lines about photos already present, which
// come with no wait between them, then cost no system call each, and
// whatever the tool waits on has been shown.
class HeldConsole final : public Console {
 public:
  ~HeldConsole() override;
  void print(std::string_view text) override;
  // The progress line stays unless there is text to write.
  void flush() override;
  // On standard error when that is a terminal, cut to its width; elsewhere
  // nothing is written.
  void showprogress(std::string_view line) override;
  void clearprogress() override;

 private:
  std::string held_;
  size_t drawn_ = 0;  // the width of the progress line on the screen
};

// The part of a progress line that a terminal `width` columns wide shows
// on its one line, cut from the right at the end of a phrase (what ", ",
// "; " or ": " ends), or of a word where even the first phrase is too long:
// what comes first in the line is what is kept. Its room leaves the last
// column free (some terminals move to the next line as soon as it is
// written), and two more for the "^C" a terminal echoes behind the line at
// an interrupt. A width of 0 (not known) leaves the line whole.
std::string_view fitted(std::string_view line, int width);
// That room: the most a line may take; npos for a width of 0.
size_t fittedroom(int width);

// Each system's own (platform/posix/console.cpp, platform/win32/console.cpp):

// Whether standard error is a terminal (a console window on Windows).
bool erroristerminal();

// The width in columns of the terminal (console window) of standard error,
// read at each call, so that a resized one is met at the next line drawn;
// 0 when it cannot be told.
int errorwidth();

// Writes `text` (ASCII) to standard error at once.
void writeerror(std::string_view text);

// Writes the bytes of `text` to a standard error that is no terminal (a
// log, a pipe), as the C library's stream does there: a reader that has
// gone takes nothing and ends nothing (the exit status stays the run's).
void writeplainerror(std::string_view text);

// Writes `text` to standard output at once: in its visible form (below)
// when that is a terminal, else the bytes unchanged.
void writeconsole(std::string_view text);

// For the interrupt: shuts standard output and standard error for good,
// once the write under way to either is done (waited for `wait` at most),
// and runs `last` meanwhile, which may write to standard error itself (on
// POSIX with write(2) alone) and is told whether standard output's last
// line stands unfinished. A later write to standard output parks its
// thread (parkforever); one to standard error is dropped.
void shutconsole(std::chrono::milliseconds wait, void (*last)(bool outputmidline));

// Text bound for a terminal, in the form that shows it without driving it:
// the line feed and printable characters as they are; C0 controls as their
// Unicode control pictures (U+2400 plus the code, so ESC is U+241B), DEL as
// U+2421; the C1 controls U+0080 to U+009F, which have no pictures, as the
// text "<U+009B>"; bytes that are not UTF-8 (overlong forms included) as
// U+FFFD. The output is always whole UTF-8 characters: a character cut
// short at the end of a piece is kept and shown with the next piece.
class TerminalText {
 public:
  std::string visible(std::string_view piece);

 private:
  std::string pending_;
};
