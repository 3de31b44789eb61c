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

// Forwards everything to the response it holds; only the body's pieces
// are looked at on their way.
class CountedResponse final : public Response {
 public:
  CountedResponse(std::unique_ptr<Response> inner, Console* console)
      : inner_(std::move(inner)), console_(console) {}

  int status() const override { return inner_->status(); }
  std::string header(std::string_view name) const override { return inner_->header(name); }

  bool readbody(const Pieces& piece, std::string* err) override {
    BodyProgress progress(bodylength(*inner_), BodyProgress::Clock::now());
    bool read = inner_->readbody(
        [&](std::string_view bytes) {
          std::string line =
              progress.arrived(static_cast<std::int64_t>(bytes.size()), BodyProgress::Clock::now());
          if (!line.empty()) console_->showprogress(line);
          piece(bytes);
        },
        err);
    console_->clearprogress();
    return read;
  }

 private:
  std::unique_ptr<Response> inner_;
  Console* console_;
};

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

std::int64_t bodylength(const Response& response) {
  std::string encoding = response.header("Content-Encoding");
  if (!trimmed(encoding).empty() && !sameletters(trimmed(encoding), "identity")) return -1;
  std::string field = response.header("Content-Length");
  std::string_view length = trimmed(field);
  if (length.empty() || length.size() > 18) return -1;
  std::int64_t n = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::unique_ptr<Response> withprogress(std::unique_ptr<Response> response, Console* console) {
  return std::make_unique<CountedResponse>(std::move(response), console);
}
