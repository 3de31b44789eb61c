// Fetching one URL into one file of the export directory, and the
// three-attempt rule under which every GET of the tool is made.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.h"

// Makes up to three GETs of `url`: an attempt that ends in a transport error
// or in a status other than 200 is followed by the line "sleep 10s", a
// 10-second pause and the next attempt. A 200 answer's body goes to
// `reader`, and so, where `anystatus`, does the last attempt's whatever its
// status; any other body is dropped unread. Returns the last outcome.
HttpResult getretry(const std::string& url, BodyReader* reader, bool anystatus);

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
// nothing; prints its own error lines.
int saveimage(std::string url, std::string filepath);

// Waits until the photos saveimage has kept are on the disk under their
// names; prints the error line of each file that did not get there since
// the last call, and returns how many answers of 1 it gave rested on them.
int lostonway();

// Puts every file the run kept on the disk under its name, with the
// folders' entries; prints the line of each file, and of the first folder,
// that could not get there.
void closefiles();
