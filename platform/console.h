// The console service: standard output, which carries the transcript, and
// the progress line a person at a terminal sees while a long body arrives.
#pragma once

#include <string_view>

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Adds `text` to the transcript; it is written out in order.
  virtual void print(std::string_view text) = 0;
  // Writes out what is held, the progress line erased first.
  virtual void flush() = 0;
  // Draws `line` (ASCII) in place of the progress line drawn before.
  virtual void showprogress(std::string_view line) = 0;
  // Erases the progress line, if one is drawn.
  virtual void clearprogress() = 0;
};
