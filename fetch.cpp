#include "fetch.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/httpdate.h"
#include "platform/pattern.h"
#include "platform/services.h"

namespace {

constexpr int attempts = 3;
constexpr int pauseseconds = 10;

thread_local const std::atomic<bool>* retrystop = nullptr;

bool stopped() { return retrystop && *retrystop; }

bool fetched(const HttpResult& outcome) { return outcome.answer.status == 200; }

int reported(const std::string& error) {
  console().print(error + "\n");
  return 0;
}

std::string answered(const std::string& url, const HttpAnswer& answer) {
  std::string said = std::to_string(answer.status);
  if (!answer.reason.empty()) said += " " + answer.reason;
  return "Get " + url + ": the server answered " + said;
}

// Where a 200 answer's body goes while it arrives: through the body test
// and into the file that is to become `path`, so that no more than a piece
// is held. The moment the body cannot be stored (the file cannot be made,
// a write fails, "Error" is found) the transfer ends: no more is read.
class Intake : public BodyReader {
 public:
  explicit Intake(std::string path) : path_(std::move(path)) {}

  bool begin(const HttpAnswer&) override {
    file_ = files().replacefile(path_, &failure_);
    return file_ != nullptr;
  }

  bool take(std::string_view piece) override {
    search_.add(piece);
    if (search_.found()) file_.reset();                            // refused: removed at once
    if (file_ && !file_->append(piece, &failure_)) file_.reset();  // dropped: removed at once
    return file_ != nullptr;
  }

  bool refused() const { return search_.found(); }
  // Why the body could not be stored; "" when it could, or was refused.
  const std::string& failure() const { return failure_; }
  std::unique_ptr<ReplacingFile> file() { return std::move(file_); }

 private:
  std::string path_;
  ErrorSearch search_;
  std::string failure_;
  std::unique_ptr<ReplacingFile> file_;
};

// The file takes the time the answer's Last-Modified names; when the field
// is absent or in another form it keeps the time of the write. A failure
// here is not reported and changes nothing.
void settimesfrom(const HttpAnswer& answer, ReplacingFile* file) {
  std::int64_t t = 0;
  std::string ignored;
  if (readhttpdate(answer.header("Last-Modified"), &t)) file->settimes(t, &ignored);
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

ScopedRetryStop::ScopedRetryStop(const std::atomic<bool>* stop) : previous_(retrystop) { retrystop = stop; }
ScopedRetryStop::~ScopedRetryStop() { retrystop = previous_; }

HttpResult getretry(const std::string& url, BodyReader* reader, bool anystatus) {
  for (int attempt = 1;; ++attempt) {
    bool last = attempt == attempts;
    HttpResult outcome = http().get({url, last && anystatus, reader, retrystop});
    if (last || fetched(outcome) || stopped()) return outcome;
    console().print("sleep 10s\n");
    pauses().pause(pauseseconds, retrystop);
    if (stopped()) return outcome;
  }
}

std::string filenameof(const std::string& url) {
  // Anchored and greedy: the longest leading part ending in "/" that holds
  // no line feed. Fixed, so compiled once for the run.
  static const Pattern leading("^.*/");
  return leading.replaceall(url, "");
}

struct PendingSave::State {
  std::string url;
  Intake intake;
  HttpResult outcome;
  State(std::string u, const std::string& path) : url(std::move(u)), intake(path) {}
};

PendingSave::PendingSave(std::string url, std::string path) {
  state_ = std::make_unique<State>(std::move(url), path);
  state_->outcome = getretry(state_->url, &state_->intake, false);
}

PendingSave::~PendingSave() = default;

// Only the first cause is reported: a body dropped is not read on to a
// read error.
int PendingSave::complete() {
  const std::string& url = state_->url;
  const HttpResult& outcome = state_->outcome;
  Intake& intake = state_->intake;
  if (outcome.answer.status == 0) return reported(outcome.error);
  if (!fetched(outcome)) return reported(answered(url, outcome.answer));
  if (intake.refused()) return 0;
  if (!intake.failure().empty()) return reported(intake.failure());
  if (outcome.body == HttpResult::Body::broken) return reported(outcome.error);
  std::unique_ptr<ReplacingFile> file = intake.file();
  std::string err;
  // The times before the rename, which keeps them: a kill right after it
  // must not leave a whole file with the write's times, since later runs
  // never touch it again.
  settimesfrom(outcome.answer, file.get());
  if (!file->keep(&err)) return reported(err);
  return 1;
}

// The body is written while it arrives, under a temporary name: a body
// that holds "Error" or breaks off is dropped, and its file with it.
int saveimage(std::string url, std::string filepath, bool* present) {
  std::string path = filepath + filenameof(url);
  Presence found = Presence::absent;
  int got = savephoto(std::move(url), std::move(path), &found);
  if (present) *present = found != Presence::absent;
  return got;
}

int savephoto(std::string url, std::string path, Presence* found, const std::function<bool()>& maykeep) {
  *found = files().presence(path);
  if (*found != Presence::absent) return 1;
  PendingSave save(std::move(url), std::move(path));
  if (maykeep && !maykeep()) return 0;
  return save.complete();
}

std::vector<LostFile> lostonway() {
  std::vector<LostFile> lost;
  files().settle(&lost);
  for (const LostFile& file : lost) reported(file.error);
  return lost;
}

bool closefiles() {
  std::vector<std::string> lost;
  std::string err;
  bool synced = files().syncnames(&lost, &err);
  for (const std::string& error : lost) reported(error);
  if (!synced) reported(err);
  return synced && lost.empty();
}
