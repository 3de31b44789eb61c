// The line that shows the run's bodies arriving to a person at a terminal:
// first how far the run is (the page shown, its photos done of those it
// lists, the photos of the run so far), then the body's own progress: a
// stall or a wait for the server, the bytes so far, of how many when the
// length is known, the rate of the last few seconds and the time left. A
// body that ends within about a second never shows one. Where several
// bodies are in flight at once, one line tells them all, each named by
// what it is (a photo of the page shown, the next page's list or photos).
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

// What a request fetches, for its name on the line: a photo of page `page`
// (`place` among the photos the page lists, from 1), the page's list or
// its snapshot; `none` for a request the line does not name.
struct ProgressJob {
  enum class Kind { none, photo, list, snapshot };
  Kind kind = Kind::none;
  int page = 0;
  size_t place = 0;  // a photo's
};
ProgressJob photojob(int page, size_t place);  // none when `place` is 0
ProgressJob listjob(int page);
ProgressJob snapshotjob(int page);

// How far the run is, as the walk tells it: the page whose lines are shown
// (0 before the first), how many photos it lists and how many of those are
// done (got, found present or failed), and how many photos the run has
// done so far, this page's among them.
struct PageShown {
  int page = 0;
  size_t done = 0, listed = 0;
  size_t rundone = 0;
};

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
  // A tenth of a second apart at least, but for the newest, which follows
  // the bytes until it is; the oldest at or before the span.
  std::deque<Sample> samples_;
};

// The unit a quantity that goes up and down (a rate) is shown in: a larger
// one once the value reaches 1024 of the one in use, a smaller one only
// once it falls below 0.9 of it, so that a rate near a unit's bounds keeps
// its unit ("1.0 MiB/s" does not turn to "1023.4 KiB/s" and back).
class SteadyUnit {
 public:
  // The unit for `bytes` now: 0 for B, 1 for KiB, 2 for MiB and so on.
  int of(double bytes);

 private:
  int unit_ = 0;
};

// A body as its progress is told: `got` is 0 until its first byte, and
// `last` the time of its last byte (of the request before the first).
struct BodyState {
  ProgressJob job;
  std::int64_t got = 0, total = -1;
  ProgressClock::time_point asked{}, last{};
};

// When a body's line is due and what it tells of the body. `total` is -1
// when the length is not known.
class BodyProgress {
 public:
  using Clock = ProgressClock;
  static constexpr Clock::duration quiet = std::chrono::seconds(1);          // none before this
  static constexpr Clock::duration redraw = std::chrono::milliseconds(250);  // at most this often
  static constexpr Clock::duration stall = std::chrono::seconds(3);          // no byte for this long

  // A body whose header is in, at `start`.
  BodyProgress(std::int64_t total, Clock::time_point start) : BodyProgress(start) { begin(total, start); }
  // A request asked at `asked`, its header still to come.
  explicit BodyProgress(Clock::time_point asked) : state_{{}, 0, -1, asked, asked}, rate_(asked) {}

  void begin(std::int64_t total, Clock::time_point now);
  // Counts `bytes` more, arrived by `now`. Returns the body's text
  // (bodytext), or "" when none is due.
  std::string arrived(std::int64_t bytes, Clock::time_point now);
  // The same with nothing arrived: a wait is shown as it goes on.
  std::string waited(Clock::time_point now) { return arrived(0, now); }
  const BodyState& state() const { return state_; }

 private:
  BodyState state_;
  RateWindow rate_;
  SteadyUnit unit_;
  Clock::time_point drawn_{};
  bool shown_ = false;
};

// "1.5 MiB of 40.0 MiB, 3%, 750.0 KiB/s, 52 s left", or "1.5 MiB, 750.0
// KiB/s" when `total` is -1 (or passed, which a body that is not what it
// announced may do); when `stalled` seconds have gone by without a byte,
// "stalled 5 s, " first and no time left. The rate in `rateunit` (of
// SteadyUnit), or in its own unit when that is -1.
std::string progresstext(std::int64_t got, std::int64_t total, double rate, long long stalled = 0,
                         int rateunit = -1);

// "waiting 5 s": the server has not begun its answer after that long.
std::string waitingtext(long long seconds);

// What a line tells of one body at `now`, at `rate`: waitingtext before
// its first byte, else progresstext, stalled once no byte has come for
// BodyProgress::stall.
std::string bodytext(const BodyState& body, double rate, ProgressClock::time_point now, int rateunit = -1);

// What a line begins with, for a body of `job`: "page 2, 3/8, 41 so far"
// for a photo of the page shown (3 of its 8 photos done, 41 of the run);
// "page 2's list, 41 so far", "page 2's snapshot, 41 so far", and for a
// photo of another page "page 3's photo 1, 41 so far". "" for a job of
// none.
std::string headtext(const PageShown& shown, const ProgressJob& job);

// The body's length for the line: its Content-Length, or -1 when there is
// none or the body is decoded (its length is then the encoded one's).
std::int64_t bodylength(const HttpAnswer& answer);

// The bodies of the run: every byte that each has had, for the rate of the
// run, the state of each named body in flight, and how far the run is as
// the walk last told it. Safe from any thread.
class RunBodies {
 public:
  // `bytes` more of a body, arrived at `at`.
  void counted(std::int64_t bytes, ProgressClock::time_point at);
  std::int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // A body in flight, from its request on; `enter` returns its key.
  size_t enter(const BodyState& body);
  void update(size_t key, const BodyState& body);
  void leave(size_t key);

  // How far the run is, told by the walk whenever that changes.
  void showpage(const PageShown& shown);
  PageShown shown();

  // The line of every body in flight (pagetext), with the rate of every
  // body of the run together; "" while none of them has been asked for a
  // second.
  std::string pageline(ProgressClock::time_point now);

 private:
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<ProgressClock::rep> lastbyte_{ProgressClock::now().time_since_epoch().count()};
  std::mutex mutex_;
  size_t next_ = 0;                        // guarded by mutex_
  std::map<size_t, BodyState> bodies_;     // guarded by mutex_
  PageShown shown_;                        // guarded by mutex_
  RateWindow rate_{ProgressClock::now()};  // guarded by mutex_
  SteadyUnit unit_;                        // guarded by mutex_
  std::int64_t seen_ = 0;                  // guarded by mutex_: bytes() in rate_'s newest sample
};

// The run's own.
RunBodies& runbodies();

// For the walk: runbodies().showpage(shown), each time the page shown, its
// photos done or listed, or the run's photos done change.
void progresspage(const PageShown& shown);

// runbodies().pageline(now), for the one who draws the line while several
// bodies are in flight.
std::string pageprogress();

// The line of the bodies `inflight` at `now`, the run's rate `rate` (bytes
// per second, in `rateunit` of SteadyUnit or its own unit when -1), the
// run's last byte at `moved`. One body: its head and its text, as its own
// line has them. Several: the page's head, "stalled 5 s" once no body has
// had a byte for a few seconds or "waiting 5 s" while none has had one,
// the rate, then each body: "page 1, 4/8, 4 so far: 1.2 MiB/s; photos 5 at
// 31%, 6 waiting; page 2's photos 1 at 10%, 2 stalled 5 s", the page
// shown's first and in list order, then the next page's, named as its own.
std::string pagetext(const PageShown& shown, double rate, const std::vector<BodyState>& inflight,
                     ProgressClock::time_point moved, ProgressClock::time_point now, int rateunit = -1);

// `inner` as it is, its body's pieces counted on a progress line drawn by
// `console` (headtext, then bodytext), and in `bodies` when `job` names
// it; the one who made the request erases the line when it ends.
class ProgressReader final : public BodyReader {
 public:
  ProgressReader(BodyReader* inner, Console* console, ProgressJob job = {}, RunBodies* bodies = &runbodies());
  ~ProgressReader() override;
  ProgressReader(const ProgressReader&) = delete;
  ProgressReader& operator=(const ProgressReader&) = delete;

  bool begin(const HttpAnswer& answer) override;
  bool take(std::string_view piece) override;
  void idle() override;

 private:
  void show(const std::string& text);
  void post(ProgressClock::time_point now, bool due);

  BodyReader* inner_;
  Console* console_;
  ProgressJob job_;
  RunBodies* bodies_;
  size_t key_ = 0;  // its key in bodies_ when entered_
  bool entered_ = false;
  ProgressClock::time_point posted_{};
  BodyProgress progress_{ProgressClock::now()};
};
