// The photo records of a list page, found while its body arrives piece by
// piece: exactly the matches of the record pattern over the whole body,
// left to right, without holding the body. The pattern is read here by
// hand, a byte at a time, so that a piece's end is one more place to stop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// What the scan reads: a head {"id":"DIGITS","short_id" and everything
// after it up to the first "}" on the same line (its tests hold it to
// this expression).
inline constexpr std::string_view recordpattern = R"({"id":"[0-9]+","short_id".*?})";

class RecordScan {
 public:
  using Found = std::function<void(std::string_view record)>;

  // Tells `found` of each record as soon as its closing brace has come.
  RecordScan(Found found, size_t longest);

  // Scans the next piece of the body. False, from then on, once a record,
  // or a start that may still become one, has passed `longest` bytes
  // (wherever the pieces end, so the outcome is the body's alone).
  bool add(std::string_view piece);

  // How far a text has come towards a record; public for the scan's helpers.
  struct Progress {
    int stage = 0;      // 0: the opening, 1: the digits, 2: the rest of the head, 3: up to "}"
    size_t agreed = 0;  // bytes of the stage's literal matched so far
  };

 private:
  size_t extendheld(std::string_view piece);

  Found found_;
  size_t longest_;
  std::string held_;  // a record in the making, from its "{"; empty when none
  Progress progress_;
  bool overlong_ = false;
};
