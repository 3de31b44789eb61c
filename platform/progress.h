// The line that shows a body arriving to a person at a terminal: the bytes
// so far, of how many when the length is known, and the rate of the last
// few seconds; before its first byte, that the server is awaited; after a
// few seconds without one, that it has stalled. A body that ends within
// about a second never shows one. A page whose photos are fetched several
// at once shows one line for them all, with the rate of the whole run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/http.h"

using ProgressClock = std::chrono::steady_clock;

// Bytes per second over the last `span`, or since the start when that is
// nearer: a stall brings it down within the span, where an average since
// the start would hide it.
class RateWindow {
 public:
  static constexpr ProgressClock::duration span = std::chrono::seconds(5);

  explicit RateWindow(ProgressClock::time_point start, std::int64_t total = 0) {
    samples_.push_back({start, total});
  }
  // `total` bytes in all had arrived by `now`.
  void note(std::int64_t total, ProgressClock::time_point now);
  double rate(std::int64_t total, ProgressClock::time_point now);

 private:
  struct Sample {
    ProgressClock::time_point at;
    std::int64_t total;
  };
  void forget(ProgressClock::time_point now);
  std::deque<Sample> samples_;  // a tenth of a second apart at least, the oldest at or before the span
};

// A body as its progress is told: `got` is 0 until its first byte, and
// `last` the time of its last byte (of the request before the first).
struct BodyState {
  size_t photo = 0;  // which photo of the page, from 1; 0 for none
  std::int64_t got = 0, total = -1;
  ProgressClock::time_point asked{}, last{};
};

// When a body's line is due and what it says. `total` is -1 when the
// length is not known.
class BodyProgress {
 public:
  using Clock = ProgressClock;
  static constexpr Clock::duration quiet = std::chrono::seconds(1);          // none before this
  static constexpr Clock::duration redraw = std::chrono::milliseconds(250);  // at most this often
  static constexpr Clock::duration stall = std::chrono::seconds(3);          // no byte for this long

  // A body whose header is in, at `start`.
  BodyProgress(std::int64_t total, Clock::time_point start) : BodyProgress(start) { begin(total, start); }
  // A request asked at `asked`, its header still to come.
  explicit BodyProgress(Clock::time_point asked) : state_{0, 0, -1, asked, asked}, rate_(asked) {}

  void begin(std::int64_t total, Clock::time_point now);
  // Counts `bytes` more, arrived by `now`. Returns the line to draw, or ""
  // when none is due.
  std::string arrived(std::int64_t bytes, Clock::time_point now);
  // The same with nothing arrived: a wait is shown as it goes on.
  std::string waited(Clock::time_point now) { return arrived(0, now); }
  const BodyState& state() const { return state_; }

 private:
  BodyState state_;
  RateWindow rate_;
  Clock::time_point drawn_{};
  bool shown_ = false;
};

// "1.5 MiB of 40.0 MiB, 3%, 750.0 KiB/s, 52 s left", or "1.5 MiB, 750.0
// KiB/s" when `total` is -1 (or passed, which a body that is not what it
// announced may do); ", stalled 5 s" in place of the time left when
// `stalled` seconds have gone by without a byte.
std::string progresstext(std::int64_t got, std::int64_t total, double rate, long long stalled = 0);

// "waiting for the server", and after a few seconds for how long.
std::string waitingtext(long long seconds);

// The body's length for the line: its Content-Length, or -1 when there is
// none or the body is decoded (its length is then the encoded one's).
std::int64_t bodylength(const HttpAnswer& answer);

// The bodies of the run: every byte that each has had, for the rate of the
// run, and the state of each photo's body in flight. Safe from any thread.
class RunBodies {
 public:
  void counted(std::int64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  std::int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // A photo's body in flight, from its request on; `enter` returns its key.
  size_t enter(const BodyState& body);
  void update(size_t key, const BodyState& body);
  void leave(size_t key);

  // "3 of 20 done, 1.2 MiB/s; photos 5: 31%, 6: waiting, 7: stalled 5 s":
  // the line of a page fetched several photos at once, of `photos`, `done`
  // of them done, with the rate of every body of the run together and the
  // photos in flight in list order. "" while none of them has been asked
  // for a second.
  std::string pageline(size_t done, size_t photos, ProgressClock::time_point now);

 private:
  std::atomic<std::int64_t> bytes_{0};
  std::mutex mutex_;
  size_t next_ = 0;                        // guarded by mutex_
  std::map<size_t, BodyState> bodies_;     // guarded by mutex_
  RateWindow rate_{ProgressClock::now()};  // guarded by mutex_
};

// The run's own.
RunBodies& runbodies();

// runbodies().pageline(done, photos, now), for the one who draws the page's line.
std::string pageprogress(size_t done, size_t photos);

// The page's line from what it is made of (above); `rate` in bytes per second.
std::string pagetext(size_t done, size_t photos, double rate, const std::vector<BodyState>& inflight,
                     ProgressClock::time_point now);

// `inner` as it is, its body's pieces counted on a progress line drawn by
// `console`, after "photo 3 of 20" when `photos` is not 0, and in
// `bodies`; the one who made the request erases the line when it ends.
class ProgressReader final : public BodyReader {
 public:
  ProgressReader(BodyReader* inner, Console* console, size_t photo = 0, size_t photos = 0,
                 RunBodies* bodies = &runbodies());
  ~ProgressReader() override;
  ProgressReader(const ProgressReader&) = delete;
  ProgressReader& operator=(const ProgressReader&) = delete;

  bool begin(const HttpAnswer& answer) override;
  bool take(std::string_view piece) override;
  void idle() override;

 private:
  void show(const std::string& line);
  void post(ProgressClock::time_point now, bool due);

  BodyReader* inner_;
  Console* console_;
  std::string label_;
  RunBodies* bodies_;
  size_t photo_ = 0, key_ = 0;  // its photo, and its key in bodies_ when entered_
  bool entered_ = false;
  ProgressClock::time_point posted_{};
  BodyProgress progress_{ProgressClock::now()};
};
