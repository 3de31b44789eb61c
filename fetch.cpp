#include "fetch.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/httpdate.h"
#include "platform/pattern.h"
#include "platform/platform.h"

namespace {

constexpr int attempts = 3;
constexpr int pauseseconds = 10;

// A photo is written under a name of its own first and moved onto its
// final name only when whole, so that a kill or a failed write never
// leaves a partial file that later runs would count as got.
constexpr const char* partsuffix = ".part";

bool fetched(const HttpResult& outcome) {
  return outcome.response && outcome.response->status() == 200;
}

// The times of the file become those the answer's Last-Modified names;
// when the field is absent or in another form they stay those of the write.
void settimesfrom(const Response& response, const std::string& path) {
  std::int64_t t = 0;
  std::string ignored;
  if (readhttpdate(response.header("Last-Modified"), &t)) os().settimes(path, t, &ignored);
}

// A body's temporary file, written piece by piece while the rest of the
// body is still arriving, so that the disk and the network work at once.
// Its first failure is kept for the end: a failed read, and a refused
// body, come first. Unless kept, the file is removed when dropped.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)), file_(os().createfile(path_, &failure_)) {}
  ~PartFile() {
    if (kept_) return;
    std::string ignored;
    file_.reset();
    os().removefile(path_, &ignored);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void add(std::string_view piece) {
    if (file_ && failure_.empty()) file_->append(piece, &failure_);
  }

  // Makes the whole body the file at `path`, or says why not in *err. The
  // times are set before the rename, which keeps them: a kill right after
  // it must not leave a whole file with the write's times, since later
  // runs never touch it again.
  bool keepas(const std::string& path, const Response& response, std::string* err) {
    if (!file_ || !failure_.empty() || !file_->close(&failure_)) {
      *err = failure_;
      return false;
    }
    settimesfrom(response, path_);
    kept_ = os().renamefile(path_, path, err);
    return kept_;
  }

 private:
  std::string path_;
  std::string failure_;
  std::unique_ptr<WrittenFile> file_;
  bool kept_ = false;
};

}  // namespace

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

int saveimage(std::string url, std::string filepath) {
  std::string path = filepath + filenameof(url);
  if (os().pathexists(path)) return 1;
  HttpResult outcome = getretry(url);
  if (!outcome.response) {
    os().print(outcome.error + "\n");
    return 0;
  }
  std::string body, err;
  PartFile part(path + partsuffix);
  auto arrived = [&](std::string_view piece) {
    body.append(piece);
    part.add(piece);
  };
  if (!outcome.response->readbody(arrived, &err)) {
    os().print(err + "\n");
    return 0;
  }
  static const Pattern refused("Error");
  if (refused.foundin(body)) return 0;
  if (!part.keepas(path, *outcome.response, &err)) {
    os().print(err + "\n");
    return 0;
  }
  return 1;
}
