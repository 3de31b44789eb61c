// The line that shows a body arriving to a person at a terminal: the bytes
// so far, of how many when the length is known, and the rate. A body that
// ends within about a second never shows one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/http.h"

// When a body's line is due and what it says. `total` is -1 when the
// length is not known.
class BodyProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration quiet = std::chrono::seconds(1);          // none before this
  static constexpr Clock::duration redraw = std::chrono::milliseconds(250);  // at most this often

  BodyProgress(std::int64_t total, Clock::time_point start) : total_(total), start_(start) {}
  // Counts `bytes` more, arrived by `now`. Returns the line to draw, or ""
  // when none is due.
  std::string arrived(std::int64_t bytes, Clock::time_point now);

 private:
  std::int64_t total_, got_ = 0;
  Clock::time_point start_, drawn_{};
  bool shown_ = false;
};

// "1.5 MiB of 40.0 MiB, 3%, 750.0 KiB/s, 52 s left", or "1.5 MiB, 750.0
// KiB/s" when `total` is -1 (or passed, which a body that is not what it
// announced may do).
std::string progresstext(std::int64_t got, std::int64_t total, double seconds);

// The body's length for the line: its Content-Length, or -1 when there is
// none or the body is decoded (its length is then the encoded one's).
std::int64_t bodylength(const HttpAnswer& answer);

// `inner` as it is, its body's pieces counted on a progress line drawn by
// `console`, after `label` ("photo 3 of 20") where there is one; the one
// who made the request erases the line when it ends.
class ProgressReader final : public BodyReader {
 public:
  ProgressReader(BodyReader* inner, Console* console, std::string label = {})
      : inner_(inner), console_(console), label_(std::move(label)) {}
  bool begin(const HttpAnswer& answer) override;
  bool take(std::string_view piece) override;

 private:
  BodyReader* inner_;
  Console* console_;
  std::string label_;
  BodyProgress progress_{-1, BodyProgress::Clock::now()};
};
