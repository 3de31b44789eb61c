// Fetching one URL into one file of the export directory, and the
// three-attempt rule under which every GET of the tool is made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/http.h"

// Makes up to three GETs of `url`: an attempt that ends in a transport error
// or in a status other than 200 is followed by the line "sleep 10s", a
// 10-second pause and the next attempt. A 200 answer's body goes to
// `reader`, and so, where `anystatus`, does the last attempt's whatever its
// status; any other body is dropped unread. Returns the last outcome.
HttpResult getretry(const std::string& url, BodyReader* reader, bool anystatus);

// Makes getretry on the calling thread stop before its next attempt, and
// give up the transfer under way, once `*stop` is true (work run ahead for
// a page the walk will not show), until it is destroyed; null stops
// nothing.
class ScopedRetryStop {
 public:
  explicit ScopedRetryStop(const std::atomic<bool>* stop);
  ~ScopedRetryStop();
  ScopedRetryStop(const ScopedRetryStop&) = delete;
  ScopedRetryStop& operator=(const ScopedRetryStop&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// The file name `url` is stored under: its text behind the last "/" (the
// whole text when it holds no "/"; the cut never spans a line feed).
std::string filenameof(const std::string& url);

// The body test, run over a body piece by piece as it arrives: "Error" is
// found exactly when its five bytes stand together anywhere in the body,
// across the seam of two pieces too.
class ErrorSearch {
 public:
  void add(std::string_view piece);
  bool found() const { return found_; }

 private:
  static constexpr size_t tail = 4;  // one byte short of a match
  std::string tail_;                 // the last bytes seen, up to `tail`
  bool found_ = false;
};

// Stores what `url` serves, when it answers 200, as `filepath` +
// filenameof(url). Returns 1 when something stands at that path afterwards
// (it was there already, or this call wrote it), 0 when this call wrote
// nothing; prints its own error lines. *present, where given, tells
// whether the answer rests on what stood there before.
int saveimage(std::string url, std::string filepath, bool* present = nullptr);

// saveimage(url, filepath) for `path`, filepath + filenameof(url), which
// the caller has formed. This is where a photo's presence is decided:
// *found tells what stood there. `maykeep`, where given, is asked once the
// body is in, before it is kept: false drops it unkept, with no line (a
// photo fetched ahead for a page the walk does not reach).
int savephoto(std::string url, std::string path, Presence* found,
              const std::function<bool()>& maykeep = nullptr);

// saveimage's requests and its keep, apart, for a fetch made before its
// turn (a page's snapshot fetched before the page's count is known): the
// requests are made, their lines printed and the body held in a file that
// is not kept, when it is made; complete then does what saveimage does
// after its requests, or the file goes with it unkept.
class PendingSave {
 public:
  // saveimage(url, filepath) but for its presence test, up to its keep;
  // `path` is the file it stores, filepath + filenameof(url), which the
  // caller has formed for that test.
  PendingSave(std::string url, std::string path);
  ~PendingSave();
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;
  // saveimage's answer: its error lines printed, the file kept or gone.
  int complete();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Waits until the photos saveimage has kept are on the disk under their
// names; prints the error line of each file that did not get there since
// the last call, and returns them.
std::vector<LostFile> lostonway();

// Puts every file the run kept on the disk under its name, with the
// folders' entries; prints the line of each file, and of the first folder,
// that could not get there. True when none failed: everything the run
// kept survives a power cut.
bool closefiles();
