#include "fetch.h"

#include <cstdint>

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

// Writes `body` to `path` through its temporary file; on failure nothing
// stands under `path` and *err says why. The times are set before the
// rename, which keeps them: a kill right after it must not leave a whole
// file with the write's times, since later runs never touch it again.
bool storewhole(const std::string& path, const std::string& body, const Response& response,
                std::string* err) {
  std::string part = path + partsuffix;
  std::string ignored;
  if (os().writefile(part, body, err)) {
    settimesfrom(response, part);
    if (os().renamefile(part, path, err)) return true;
  }
  os().removefile(part, &ignored);
  return false;
}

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
  if (!outcome.response->readbody(&body, &err)) {
    os().print(err + "\n");
    return 0;
  }
  static const Pattern refused("Error");
  if (refused.foundin(body)) return 0;
  if (!storewhole(path, body, *outcome.response, &err)) {
    os().print(err + "\n");
    return 0;
  }
  return 1;
}
