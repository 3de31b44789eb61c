// Standard output on Windows. A console window is given UTF-16, which it
// shows whatever its code page; anything else (a file, a pipe) gets the
// UTF-8 bytes unchanged. No carriage return is added either way.
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/widetext_win32.h"

namespace {

// The bytes of a UTF-8 sequence that the last print cut short, kept for
// the next, so that a character split across two prints still shows.
std::string pending;

// Where the last whole character of `text` ends.
size_t wholeprefix(std::string_view text) {
  size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back && c < 0xF8 ? n - back : n;
  }
  return n;
}

void writebytes(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return;  // nowhere left to report a failing console
    }
    text.remove_prefix(written);
  }
}

void writewide(HANDLE out, std::wstring_view text) {
  while (!text.empty()) {
    // Consoles take large writes badly; a chunk never splits a surrogate pair.
    size_t chunk = text.size() < 8192 ? text.size() : 8192;
    if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(out, text.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void writeconsole(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) {
    writebytes(out, text);
    return;
  }
  std::string whole = pending + std::string(text);
  size_t cut = wholeprefix(whole);
  pending = whole.substr(cut);
  writewide(out, widened(std::string_view(whole).substr(0, cut)));
}
