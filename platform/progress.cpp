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
  return text + ", " + sizetext(rate) + "/s";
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
  if (!line.empty()) console_->showprogress(line);
  return inner_->take(piece);
}
