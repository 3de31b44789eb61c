// Standard output on Windows. A console window is given UTF-16, which it
// shows whatever its code page, with every control character but the line
// feed made visible (a console may read escape sequences); anything else
// (a file, a pipe) gets the UTF-8 bytes unchanged. No carriage return is
// added either way.
#include "platform/win32/console.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/win32/widetext.h"

namespace {

// Made before main (and any thread), so that a write and the console
// handler find it there.
OutputGate gate;

// A console window is a terminal: its text goes in the visible form, and
// a character split across two prints is kept until it is whole. Guarded
// by the gate's lock, as are `lost` (once a write to standard output has
// failed, standard error is told once, and nothing more is written) and
// `midline` (standard output's last character was no line feed).
TerminalText terminal;
bool lost = false;
bool midline = false;

// 0, or the system's error code of the write that failed.
DWORD writebytes(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
      return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;  // no progress: not worth a loop
    text.remove_prefix(written);
  }
  return 0;
}

DWORD writewide(HANDLE out, std::wstring_view text) {
  while (!text.empty()) {
    // Consoles take large writes badly; a chunk never splits a surrogate pair.
    size_t chunk = text.size() < 8192 ? text.size() : 8192;
    if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(out, text.data(), static_cast<DWORD>(chunk), &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

// With the gate's lock held: standard error told why the transcript stops,
// in a console window or redirected alike.
void tellerror(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    writewide(error, widened(line));
  } else {
    writebytes(error, line);
  }
}

}  // namespace

OutputGate& outputgate() { return gate; }

// An interrupted run writes no more of its transcript: the thread parks,
// before the gate or once the shut gate has let it go.
void writeconsole(std::string_view text) {
  if (interrupted.load()) parkforever();
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  gate.pass([&] {
    if (lost || text.empty()) return;
    DWORD mode = 0;
    DWORD failed =
        GetConsoleMode(out, &mode) ? writewide(out, widened(terminal.visible(text))) : writebytes(out, text);
    if (failed == 0) {
      midline = text.back() != '\n';
      return;
    }
    lost = true;
    tellerror("framvik_export: the transcript could not be written to standard output: " +
              systemmessage(failed) + "\n");
  });
  if (interrupted.load()) parkforever();
}

// A write still under way may have left standard output's line unfinished.
void shutconsole(std::chrono::milliseconds wait, void (*last)(bool outputmidline)) {
  gate.shut(wait, [&](bool underway) { last(underway || midline); });
}

bool erroristerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The window's width, not the buffer's: a line as wide as the buffer
// would run past the window's right edge.
int errorwidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// The C runtime's stream, in text mode: each line feed goes out as CR LF,
// as a redirected standard error of a Windows program has it.
void writeplainerror(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void writeerror(std::string_view text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) gate.pass([&] { writewide(error, widened(text)); });
}
