#include "platform/progress.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "platform/text.h"

namespace {

const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
constexpr int lastunit = 4;

// The unit `bytes` is shown in on its own: the largest whose value is 1 or
// more, but one that would show "1024.0" (or "1024 B") is the next one's 1.0.
int ownunit(double bytes) {
  int unit = 0;
  while (unit < lastunit && bytes >= (unit == 0 ? 1023.5 : 1023.95)) {
    bytes /= 1024;
    ++unit;
  }
  return unit;
}

double unitsize(int unit) {
  double size = 1;
  for (int i = 0; i < unit; ++i) size *= 1024;
  return size;
}

// "512 B", "1.5 KiB", in `unit` or, when that is -1, in its own.
std::string sizetext(double bytes, int unit = -1) {
  if (unit < 0 || unit > lastunit) unit = ownunit(bytes);
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes / unitsize(unit), units[unit]);
  }
  return text;
}

// "12 s", "3 min 5 s", "2 h 10 min": the time a body still takes at its
// rate of the last few seconds.
std::string timetext(double seconds) {
  // Rounded before it is split, so that 59.6 becomes 60 and reads "1 min 0 s", not "60 s".
  auto s = static_cast<long long>(seconds + 0.5);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

long long wholeseconds(ProgressClock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string sofar(size_t rundone) { return std::to_string(rundone) + " so far"; }

// "page 2, 3/8, 41 so far": the page shown, its photos done of those it
// lists (left out while it lists none and none is done), the run's.
std::string pagehead(const PageShown& shown) {
  if (shown.page == 0) return "";
  std::string text = "page " + std::to_string(shown.page);
  if (shown.listed > 0 || shown.done > 0) {
    text += ", " + std::to_string(shown.done) + "/" + std::to_string(shown.listed);
  }
  return text + ", " + sofar(shown.rundone);
}

// A body's part of a line of several: "at 31%", "at 92.8 KiB", "waiting",
// "stalled 5 s".
std::string statetext(const BodyState& body, ProgressClock::time_point now) {
  if (body.got == 0) return "waiting";
  if (now - body.last >= BodyProgress::stall)
    return "stalled " + std::to_string(wholeseconds(now - body.last)) + " s";
  if (body.total > 0 && body.got <= body.total)
    return "at " + std::to_string(body.got * 100 / body.total) + "%";
  return "at " + sizetext(static_cast<double>(body.got));
}

// "stalled 5 s" once no body in flight has had a byte for a few seconds,
// "waiting 5 s" while none has had one yet; "" else.
std::string runstate(const std::vector<BodyState>& inflight, ProgressClock::time_point moved,
                     ProgressClock::time_point now) {
  bool begun = std::any_of(inflight.begin(), inflight.end(), [](const BodyState& b) { return b.got > 0; });
  if (!begun) {
    auto first = std::min_element(inflight.begin(), inflight.end(),
                                  [](const BodyState& a, const BodyState& b) { return a.asked < b.asked; });
    return waitingtext(wholeseconds(now - first->asked));
  }
  if (now - moved >= BodyProgress::stall)
    return "stalled " + std::to_string(wholeseconds(now - moved)) + " s";
  return "";
}

// The order of a line of several: the page shown's bodies first, then each
// other page's; within a page its photos in list order, its list, its
// snapshot.
bool before(const PageShown& shown, const BodyState& a, const BodyState& b) {
  auto key = [&](const BodyState& s) {
    return std::make_tuple(s.job.page != shown.page, s.job.page, static_cast<int>(s.job.kind), s.job.place);
  };
  return key(a) < key(b);
}

// "photos 5 at 31%, 6 waiting", "list at 26%", and for another page than
// the one shown "page 2's photo 1 at 10%": the bodies of one page and kind.
std::string grouptext(const PageShown& shown, const std::vector<BodyState>& group,
                      ProgressClock::time_point now) {
  const ProgressJob& job = group.front().job;
  std::string text = job.page == shown.page ? "" : "page " + std::to_string(job.page) + "'s ";
  if (job.kind != ProgressJob::Kind::photo) {
    text += job.kind == ProgressJob::Kind::list ? "list " : "snapshot ";
    return text + statetext(group.front(), now);
  }
  text += group.size() == 1 ? "photo " : "photos ";
  for (size_t i = 0; i < group.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(group[i].job.place) + " " + statetext(group[i], now);
  }
  return text;
}

}  // namespace

ProgressJob photojob(int page, size_t place) {
  if (place == 0) return {};
  return {ProgressJob::Kind::photo, page, place};
}
ProgressJob listjob(int page) { return {ProgressJob::Kind::list, page, 0}; }
ProgressJob snapshotjob(int page) { return {ProgressJob::Kind::snapshot, page, 0}; }

// The newest sample is moved on with the bytes while it is within a tenth
// of a second of the one before: the last byte before a stall is always in
// a sample, so that the rate falls to 0 once the span has gone by.
void RateWindow::note(std::int64_t total, ProgressClock::time_point now) {
  forget(now);
  size_t n = samples_.size();
  if (n > 1 && samples_[n - 1].at - samples_[n - 2].at < std::chrono::milliseconds(100)) {
    samples_.back() = {now, total};
  } else {
    samples_.push_back({now, total});
  }
}

double RateWindow::rate(std::int64_t total, ProgressClock::time_point now) {
  forget(now);
  const Sample& from = samples_.front();
  double seconds = std::chrono::duration<double>(now - from.at).count();
  return seconds > 0 ? static_cast<double>(total - from.total) / seconds : 0;
}

// Keeps the newest sample at or before the span's start, and those after it.
void RateWindow::forget(ProgressClock::time_point now) {
  while (samples_.size() > 1 && samples_[1].at <= now - span) samples_.pop_front();
}

int SteadyUnit::of(double bytes) {
  int own = ownunit(bytes);
  if (own > unit_ || bytes < 0.9 * unitsize(unit_)) unit_ = own;
  return unit_;
}

void BodyProgress::begin(std::int64_t total, Clock::time_point now) {
  state_.total = total;
  // Counted anew from the header, so that the wait for the server does not lower the rate. The new
  // window starts at 0 bytes, hence this must come before the first piece.
  rate_ = RateWindow(now);
}

std::string BodyProgress::arrived(std::int64_t bytes, Clock::time_point now) {
  if (bytes > 0) {
    state_.got += bytes;
    state_.last = now;
    rate_.note(state_.got, now);
  }
  if (now - state_.asked < quiet || (shown_ && now - drawn_ < redraw)) return "";
  shown_ = true;
  drawn_ = now;
  double rate = state_.got == 0 ? 0 : rate_.rate(state_.got, now);
  return bodytext(state_, rate, now, unit_.of(rate));
}

std::string progresstext(std::int64_t got, std::int64_t total, double rate, long long stalled, int rateunit) {
  std::string text = stalled > 0 ? "stalled " + std::to_string(stalled) + " s, " : "";
  text += sizetext(static_cast<double>(got));
  if (total > 0 && got <= total) {
    text += " of " + sizetext(static_cast<double>(total)) + ", " + std::to_string(got * 100 / total) + "%";
  }
  text += ", " + sizetext(rate, rateunit) + "/s";
  if (stalled == 0 && total > 0 && got < total && rate > 0) {
    text += ", " + timetext(static_cast<double>(total - got) / rate) + " left";
  }
  return text;
}

std::string waitingtext(long long seconds) { return "waiting " + std::to_string(seconds) + " s"; }

std::string bodytext(const BodyState& body, double rate, ProgressClock::time_point now, int rateunit) {
  if (body.got == 0) return waitingtext(wholeseconds(now - body.asked));
  long long stalled = now - body.last >= BodyProgress::stall ? wholeseconds(now - body.last) : 0;
  return progresstext(body.got, body.total, rate, stalled, rateunit);
}

std::string headtext(const PageShown& shown, const ProgressJob& job) {
  std::string page = "page " + std::to_string(job.page);
  switch (job.kind) {
    case ProgressJob::Kind::none:
      return "";
    case ProgressJob::Kind::photo:
      if (job.page == shown.page) return pagehead(shown);
      return page + "'s photo " + std::to_string(job.place) + ", " + sofar(shown.rundone);
    case ProgressJob::Kind::list:
      return page + "'s list, " + sofar(shown.rundone);
    case ProgressJob::Kind::snapshot:
      return page + "'s snapshot, " + sofar(shown.rundone);
  }
  return "";
}

std::int64_t bodylength(const HttpAnswer& answer) {
  std::string encoding = answer.header("Content-Encoding");
  if (!trimmed(encoding).empty() && !sameletters(trimmed(encoding), "identity")) return -1;
  std::string field = answer.header("Content-Length");
  std::string_view length = trimmed(field);
  // Eighteen digits stay below 10^18, which fits 64 bits, so the sum below cannot overflow.
  if (length.empty() || length.size() > 18) return -1;
  std::int64_t n = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The time of the run's last byte goes only forward, whichever thread
// counts first.
void RunBodies::counted(std::int64_t bytes, ProgressClock::time_point at) {
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  ProgressClock::rep when = at.time_since_epoch().count();
  ProgressClock::rep last = lastbyte_.load(std::memory_order_relaxed);
  while (last < when && !lastbyte_.compare_exchange_weak(last, when, std::memory_order_relaxed)) {
  }
}

size_t RunBodies::enter(const BodyState& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  bodies_.emplace(next_, body);
  return next_++;
}

void RunBodies::update(size_t key, const BodyState& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Puts the body in when the key is absent: an update after leave would bring it back to the
  // page's line for good.
  bodies_[key] = body;
}

void RunBodies::leave(size_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  bodies_.erase(key);
}

void RunBodies::showpage(const PageShown& shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_ = shown;
}

PageShown RunBodies::shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

std::string RunBodies::pageline(ProgressClock::time_point now) {
  std::vector<BodyState> inflight;
  PageShown shown;
  double rate = 0;
  int unit = 0;
  ProgressClock::time_point moved;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, body] : bodies_) inflight.push_back(body);
    // Sampled at the time of the last byte, not of the line: the rate is
    // 0 once the span has gone by without one, as a body's own is.
    std::int64_t total = bytes();
    moved = ProgressClock::time_point(ProgressClock::duration(lastbyte_.load(std::memory_order_relaxed)));
    if (total != seen_) rate_.note(total, std::min(moved, now));
    seen_ = total;
    rate = rate_.rate(total, now);
    unit = unit_.of(rate);
    shown = shown_;
  }
  bool due = std::any_of(inflight.begin(), inflight.end(),
                         [&](const BodyState& body) { return now - body.asked >= BodyProgress::quiet; });
  return due ? pagetext(shown, rate, inflight, moved, now, unit) : "";
}

RunBodies& runbodies() {
  static RunBodies bodies;
  return bodies;
}

void progresspage(const PageShown& shown) { runbodies().showpage(shown); }

std::string pageprogress() { return runbodies().pageline(ProgressClock::now()); }

std::string pagetext(const PageShown& shown, double rate, const std::vector<BodyState>& inflight,
                     ProgressClock::time_point moved, ProgressClock::time_point now, int rateunit) {
  if (inflight.size() == 1) {
    std::string head = headtext(shown, inflight.front().job);
    std::string text = bodytext(inflight.front(), rate, now, rateunit);
    return head.empty() ? text : head + ": " + text;
  }
  std::string text = pagehead(shown);
  if (!text.empty()) text += ": ";
  if (!inflight.empty()) {
    std::string state = runstate(inflight, moved, now);
    if (!state.empty()) text += state + ", ";
  }
  text += sizetext(rate, rateunit) + "/s";
  std::vector<BodyState> inorder = inflight;
  std::sort(inorder.begin(), inorder.end(),
            [&](const BodyState& a, const BodyState& b) { return before(shown, a, b); });
  for (size_t i = 0; i < inorder.size();) {
    size_t end = i + 1;
    while (end < inorder.size() && inorder[end].job.page == inorder[i].job.page &&
           inorder[end].job.kind == inorder[i].job.kind && inorder[i].job.kind == ProgressJob::Kind::photo)
      ++end;
    text += "; " + grouptext(shown, {inorder.begin() + i, inorder.begin() + end}, now);
    i = end;
  }
  return text;
}

ProgressReader::ProgressReader(BodyReader* inner, Console* console, ProgressJob job, RunBodies* bodies)
    : inner_(inner), console_(console), job_(job), bodies_(bodies) {
  if (job.kind == ProgressJob::Kind::none) return;
  BodyState state = progress_.state();
  state.job = job;
  key_ = bodies_->enter(state);
  entered_ = true;
}

ProgressReader::~ProgressReader() {
  if (entered_) bodies_->leave(key_);
}

bool ProgressReader::begin(const HttpAnswer& answer) {
  auto now = ProgressClock::now();
  progress_.begin(bodylength(answer), now);
  post(now, true);
  return inner_->begin(answer);
}

bool ProgressReader::take(std::string_view piece) {
  auto bytes = static_cast<std::int64_t>(piece.size());
  auto now = ProgressClock::now();
  bool first = progress_.state().got == 0 && bytes > 0;
  bodies_->counted(bytes, now);
  show(progress_.arrived(bytes, now));
  post(now, first);
  return inner_->take(piece);
}

// The body's state goes on being told while it waits: the run's line
// then has its last byte, and a stall's length, from the body itself.
void ProgressReader::idle() {
  auto now = ProgressClock::now();
  show(progress_.waited(now));
  post(now, false);
}

// The head is made at each drawing: the walk may have moved on meanwhile.
void ProgressReader::show(const std::string& text) {
  if (text.empty()) return;
  std::string head = entered_ ? headtext(bodies_->shown(), job_) : "";
  console_->showprogress(head.empty() ? text : head + ": " + text);
}

// The body's state goes to the run's at its header, at its first byte and
// four times a second at most in between: the page's line reads it as often.
void ProgressReader::post(ProgressClock::time_point now, bool due) {
  if (!entered_ || (!due && now - posted_ < BodyProgress::redraw)) return;
  posted_ = now;
  BodyState state = progress_.state();
  state.job = job_;
  bodies_->update(key_, state);
}
