#include "platform/progress.h"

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
// rate so far.
std::string timetext(double seconds) {
  auto s = static_cast<long long>(seconds + 0.5);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

std::string BodyProgress::arrived(std::int64_t bytes, Clock::time_point now) {
  got_ += bytes;
  if (now - start_ < quiet || (shown_ && now - drawn_ < redraw)) return "";
  shown_ = true;
  drawn_ = now;
  return progresstext(got_, total_, std::chrono::duration<double>(now - start_).count());
}

std::string progresstext(std::int64_t got, std::int64_t total, double seconds) {
  std::string text = sizetext(static_cast<double>(got));
  if (total > 0 && got <= total) {
    text += " of " + sizetext(static_cast<double>(total)) + ", " + std::to_string(got * 100 / total) + "%";
  }
  double rate = seconds > 0 ? static_cast<double>(got) / seconds : 0;
  text += ", " + sizetext(rate) + "/s";
  if (total > 0 && got < total && rate > 0)
    text += ", " + timetext(static_cast<double>(total - got) / rate) + " left";
  return text;
}

std::int64_t bodylength(const HttpAnswer& answer) {
  std::string encoding = answer.header("Content-Encoding");
  if (!trimmed(encoding).empty() && !sameletters(trimmed(encoding), "identity")) return -1;
  std::string field = answer.header("Content-Length");
  std::string_view length = trimmed(field);
  if (length.empty() || length.size() > 18) return -1;
  std::int64_t n = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool ProgressReader::begin(const HttpAnswer& answer) {
  progress_ = BodyProgress(bodylength(answer), BodyProgress::Clock::now());
  return inner_->begin(answer);
}

bool ProgressReader::take(std::string_view piece) {
  std::string line = progress_.arrived(static_cast<std::int64_t>(piece.size()), BodyProgress::Clock::now());
  if (!line.empty()) console_->showprogress(label_.empty() ? line : label_ + ": " + line);
  return inner_->take(piece);
}
