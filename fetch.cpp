#include "fetch.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/httpdate.h"
#include "platform/pattern.h"
#include "platform/platform.h"

namespace {

constexpr int attempts = 3;
constexpr int pauseseconds = 10;

bool fetched(const HttpResult& outcome) { return outcome.response && outcome.response->status() == 200; }

int reported(const std::string& error) {
  os().print(error + "\n");
  return 0;
}

// Where a body goes while it arrives: through the body test and into the
// file that is to become `path`, so that no more than a piece is held. The
// first write failure (the file could not be made, say) is kept for the
// end: a failed read, and a refused body, are what is reported first.
class Intake {
 public:
  explicit Intake(const std::string& path) : file_(os().replacefile(path, &writeerror_)) {}

  void add(std::string_view piece) {
    search_.add(piece);
    if (search_.found()) file_.reset();                               // refused: nothing more is written
    if (file_ && !file_->append(piece, &writeerror_)) file_.reset();  // dropped: removed at once
  }

  bool refused() const { return search_.found(); }

  // The whole body's file, or null with the first write failure in *err.
  std::unique_ptr<ReplacingFile> file(std::string* err) {
    if (!file_) *err = writeerror_;
    return std::move(file_);
  }

 private:
  ErrorSearch search_;
  std::string writeerror_;
  std::unique_ptr<ReplacingFile> file_;
};

// The file takes the time the answer's Last-Modified names; when the field
// is absent or in another form it keeps the time of the write. A failure
// here is not reported and changes nothing.
void settimesfrom(const Response& response, ReplacingFile* file) {
  std::int64_t t = 0;
  std::string ignored;
  if (readhttpdate(response.header("Last-Modified"), &t)) file->settimes(t, &ignored);
}

}  // namespace

void ErrorSearch::add(std::string_view piece) {
  static const Pattern error("Error");
  if (found_ || piece.empty()) return;
  // A match across the seam starts in the last four bytes seen and ends
  // in the first four of this piece.
  std::string seam = tail_;
  seam.append(piece.substr(0, tail));
  found_ = error.foundin(seam) || error.foundin(piece);
  if (piece.size() >= tail) {
    tail_.assign(piece.substr(piece.size() - tail));
  } else {
    tail_ = seam.substr(seam.size() - std::min(seam.size(), tail));
  }
}

HttpResult getretry(const std::string& url) {
  HttpResult outcome = os().httpget(url);
  for (int attempt = 2; attempt <= attempts && !fetched(outcome); ++attempt) {
    // The answer being replaced is dropped before the pause, unread: its
    // connection is closed rather than held for 10 seconds.
    outcome = HttpResult{};
    os().print("sleep 10s\n");
    os().pause(pauseseconds);
    outcome = os().httpget(url);
  }
  return outcome;
}

std::string filenameof(const std::string& url) {
  // Anchored and greedy: the longest leading part ending in "/" that holds
  // no line feed. Fixed, so compiled once for the run.
  static const Pattern leading("^.*/");
  return leading.replaceall(url, "");
}

// The body is written while it arrives, under a temporary name: a body
// that holds "Error" or breaks off is dropped, and its file with it.
int saveimage(std::string url, std::string filepath) {
  std::string path = filepath + filenameof(url);
  if (os().pathexists(path)) return 1;
  HttpResult outcome = getretry(url);
  if (!outcome.response) return reported(outcome.error);
  Intake intake(path);
  std::string err;
  if (!outcome.response->readbody([&](std::string_view piece) { intake.add(piece); }, &err))
    return reported(err);
  if (intake.refused()) return 0;
  std::unique_ptr<ReplacingFile> file = intake.file(&err);
  if (!file) return reported(err);
  // The times before the rename, which keeps them: a kill right after it
  // must not leave a whole file with the write's times, since later runs
  // never touch it again.
  settimesfrom(*outcome.response, file.get());
  if (!file->keep(&err)) return reported(err);
  return 1;
}

int unsettled() {
  std::vector<std::string> lost;
  os().settle(&lost);
  for (const std::string& error : lost) reported(error);
  return static_cast<int>(lost.size());
}
