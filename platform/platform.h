// Every service the export takes from the OS and its libraries, as one
// replaceable set. The tool runs on the real one, whose functions each
// system's own files define (files_posix.cpp or files_win32.cpp, pause_*,
// http_curl.cpp; CMake compiles one of each); a test installs a subclass
// that overrides what it needs (a scripted HTTP peer, a recorded pause, a
// failing write) and keeps the rest. A file service answers with a result
// and, on failure, a text "operation path: cause" in *err.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"

class Platform {
 public:
  virtual ~Platform();
  // A GET through the run's own client, the console written out first.
  virtual HttpResult httpget(const HttpRequest& request);
  // Held by the console, which is written out before every request and
  // pause and when the set goes at the end of the run.
  virtual void print(std::string_view text);
  // Holds up the run for `seconds`, the console written out first.
  virtual void pause(int seconds);
  // Makes `path` with any missing parent (bits 0777); an existing one is fine.
  virtual bool makedirs(const std::string& path, std::string* err);
  // Whether a status query of `path` succeeds, whatever stands there.
  virtual bool pathexists(const std::string& path);
  // Whether a regular file stands at `path` itself (a link is not followed).
  virtual bool isregularfile(const std::string& path);
  // Moves `from` onto `to`, replacing what stands there.
  virtual bool renamefile(const std::string& from, const std::string& to, std::string* err);
  virtual bool removefile(const std::string& path, std::string* err);
  // Starts the file that is to become `path` (0666 as the file-creation
  // mask allows), under temporarypath(path). What stands under the
  // temporary name is removed first, unless another live run holds it (then
  // null, with "open PATH: in use by another run"); the file is made new
  // and exclusively, never through a link. Null on failure.
  virtual std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err);

 protected:
  Console& console() { return console_; }

 private:
  Console console_;
};

// The set in use: the real one unless a test installed its own. The real
// one adds what a person running the tool is shown besides the services'
// own answers: a progress line while a long body arrives (on a terminal),
// and, when a file cannot be opened because the export folder is missing,
// why the folder could not be made.
Platform& os();

// Makes `p` the set in use until it is destroyed.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* p);
  ~ScopedPlatform();

 private:
  Platform* previous_;
};
