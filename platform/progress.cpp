/*
 * Turns the bytes of arriving bodies into the text of a progress line. ProgressReader stands
 * before another reader: each piece is added to the run's total and to its own BodyProgress, which
 * says whether a line is due, and is then passed on, the inner reader's answer returned as it
 * came. A reader with a photo number also leaves copies of its state in RunBodies, under a mutex,
 * where pageline joins the photos in flight into one line.
 */
#include "platform/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace {

std::string sizetext(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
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

// A photo's part of the page's line: "31%", "92.8 KiB", "waiting", "stalled 5 s".
std::string phototext(const BodyState& body, ProgressClock::time_point now) {
  if (body.got == 0) return "waiting";
  if (now - body.last >= BodyProgress::stall)
    return "stalled " + std::to_string(wholeseconds(now - body.last)) + " s";
  // Rounded down: 999 of 1000 bytes is 99%, and 100% means the last byte is in. A total of 0 would
  // divide by zero.
  if (body.total > 0 && body.got <= body.total) return std::to_string(body.got * 100 / body.total) + "%";
  return sizetext(static_cast<double>(body.got));
}

}  // namespace

void RateWindow::note(std::int64_t total, ProgressClock::time_point now) {
  forget(now);
  // Samples nearer than this are dropped, which keeps some fifty for the span however small the
  // pieces. back() exists, as the constructor puts in one sample and forget leaves at least one.
  if (now - samples_.back().at >= std::chrono::milliseconds(100)) samples_.push_back({now, total});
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

void BodyProgress::begin(std::int64_t total, Clock::time_point now) {
  state_.total = total;
  // Counted anew from the header, so that the wait for the server does not lower the rate. The new
  // window starts at 0 bytes, hence this must come before the first piece.
  rate_ = RateWindow(now);
}

std::string BodyProgress::arrived(std::int64_t bytes, Clock::time_point now) {
  // A call with nothing arrived leaves `last` alone; moving it would hide a stall.
  if (bytes > 0) {
    state_.got += bytes;
    state_.last = now;
    rate_.note(state_.got, now);
  }
  if (now - state_.asked < quiet || (shown_ && now - drawn_ < redraw)) return "";
  shown_ = true;
  drawn_ = now;
  if (state_.got == 0) return waitingtext(wholeseconds(now - state_.asked));
  long long stalled = now - state_.last >= stall ? wholeseconds(now - state_.last) : 0;
  return progresstext(state_.got, state_.total, rate_.rate(state_.got, now), stalled);
}

std::string progresstext(std::int64_t got, std::int64_t total, double rate, long long stalled) {
  std::string text = sizetext(static_cast<double>(got));
  if (total > 0 && got <= total) {
    text += " of " + sizetext(static_cast<double>(total)) + ", " + std::to_string(got * 100 / total) + "%";
  }
  text += ", " + sizetext(rate) + "/s";
  if (stalled > 0) {
    text += ", stalled " + std::to_string(stalled) + " s";
  } else if (total > 0 && got < total && rate > 0) {
    // 1000 of 5000 bytes at 400 a second leave 4000 / 400 = 10 s; the tests above keep a rate of 0
    // from dividing.
    text += ", " + timetext(static_cast<double>(total - got) / rate) + " left";
  }
  return text;
}

std::string waitingtext(long long seconds) {
  std::string text = "waiting for the server";
  if (seconds >= wholeseconds(BodyProgress::stall)) text += ", " + std::to_string(seconds) + " s";
  return text;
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

std::string RunBodies::pageline(size_t done, size_t photos, ProgressClock::time_point now) {
  std::vector<BodyState> inflight;
  double rate = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, body] : bodies_) inflight.push_back(body);
    // The window is fed here alone, even when no line comes of it, so its samples are no closer
    // together than the calls.
    rate_.note(bytes(), now);
    rate = rate_.rate(bytes(), now);
  }
  bool due = std::any_of(inflight.begin(), inflight.end(),
                         [&](const BodyState& body) { return now - body.asked >= BodyProgress::quiet; });
  return due ? pagetext(done, photos, rate, inflight, now) : "";
}

RunBodies& runbodies() {
  static RunBodies bodies;
  return bodies;
}

std::string pageprogress(size_t done, size_t photos) {
  return runbodies().pageline(done, photos, ProgressClock::now());
}

std::string pagetext(size_t done, size_t photos, double rate, const std::vector<BodyState>& inflight,
                     ProgressClock::time_point now) {
  std::string text =
      std::to_string(done) + " of " + std::to_string(photos) + " done, " + sizetext(rate) + "/s";
  // The map gives them in the order they were entered; photo 7 may have been asked for before
  // photo 5.
  std::vector<BodyState> inorder = inflight;
  std::sort(inorder.begin(), inorder.end(),
            [](const BodyState& a, const BodyState& b) { return a.photo < b.photo; });
  for (size_t i = 0; i < inorder.size(); ++i) {
    if (i == 0) text += inorder.size() == 1 ? "; photo " : "; photos ";
    if (i > 0) text += ", ";
    text += std::to_string(inorder[i].photo) + ": " + phototext(inorder[i], now);
  }
  return text;
}

ProgressReader::ProgressReader(BodyReader* inner, Console* console, size_t photo, size_t photos,
                               RunBodies* bodies)
    : inner_(inner), console_(console), bodies_(bodies) {
  // Without a page there is no label and no key: post and the destructor do nothing, but take
  // still counts the bytes for the run.
  if (photos == 0) return;
  label_ = "photo " + std::to_string(photo) + " of " + std::to_string(photos);
  photo_ = photo;
  BodyState state = progress_.state();
  state.photo = photo;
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
  // Read before arrived counts the piece, after which `got` is no longer 0.
  bool first = progress_.state().got == 0 && bytes > 0;
  bodies_->counted(bytes);
  show(progress_.arrived(bytes, now));
  post(now, first);
  return inner_->take(piece);
}

// Nothing is posted, as the page's line works out a stall from `last` and the time it is given.
void ProgressReader::idle() { show(progress_.waited(ProgressClock::now())); }

void ProgressReader::show(const std::string& line) {
  if (!line.empty()) console_->showprogress(label_.empty() ? line : label_ + ": " + line);
}

// The photo's state goes to the run's at its header, at its first byte and
// four times a second at most in between: the page's line reads it as often.
void ProgressReader::post(ProgressClock::time_point now, bool due) {
  if (!entered_ || (!due && now - posted_ < BodyProgress::redraw)) return;
  posted_ = now;
  BodyState state = progress_.state();
  // progress_ knows no photo number; without this the page's line would call it photo 0.
  state.photo = photo_;
  bodies_->update(key_, state);
}
