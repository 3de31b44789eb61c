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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"

class Window;  // kept files waiting to share one sync (platform/window_posix.h)

class Platform {
 public:
  virtual ~Platform();
  // A GET through the run's own client, the console written out first.
  virtual HttpResult httpget(const HttpRequest& request);
  // Held by the console, which is written out before every request and
  // pause and when the set goes at the end of the run.
  virtual void print(std::string_view text);
  // Holds up the run for `seconds`, the console written out and the kept
  // files settled first.
  virtual void pause(int seconds);
  // Makes `path` with any missing parent (bits 0777); an existing one is
  // fine. The entry of each folder it makes is put on the disk by syncnames.
  virtual bool makedirs(const std::string& path, std::string* err);
  // Whether a status query of `path` succeeds, whatever stands there.
  virtual bool pathexists(const std::string& path);
  // Whether a regular file stands at `path` itself (a link is not followed).
  virtual bool isregularfile(const std::string& path);
  // Moves `from` onto `to`, replacing what stands there; `from`'s bytes and
  // times are put on the disk first, so that `to` never names less.
  virtual bool renamefile(const std::string& from, const std::string& to, std::string* err);
  virtual bool removefile(const std::string& path, std::string* err);
  // Starts the file that is to become `path` (0666 as the file-creation
  // mask allows), under temporarypath(path). What stands under the
  // temporary name is removed first, unless another live run holds it (then
  // null, with "open PATH: in use by another run"); the file is made new
  // and exclusively, never through a link. Null on failure.
  // A kept file is on the disk, whole and with its times, before it is
  // renamed. It may wait under its temporary name for others to share one
  // sync (pathexists and isregularfile find it there as at its final
  // name) until the next seal, pause, or a bound of time, count and
  // bytes; a photo's name is on the disk once settle has returned, any
  // file's once syncnames has.
  virtual std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err);
  // Starts every file kept so far on its way to the disk under its final
  // name, while the run goes on.
  virtual void seal();
  // Returns once every file started on its way that counts (below) has
  // got there or could not; adds the error text of each file that could
  // not since the last call (it is removed) to *lost, and returns how many
  // of them count.
  virtual int settle(std::vector<std::string>* lost);
  // The file kept for `path` replaces `aside`, an earlier copy, and counts
  // on no page: `aside` goes once that file is on the disk, and takes the
  // name `path` back when it cannot get there or none was kept.
  void supersede(const std::string& aside, const std::string& path);
  // Puts on the disk every file still on its way and every name the run
  // has given (the folders a kept or renamed file went into) and the
  // entries of the folders it made; a file that could not get there is
  // reported. After it returns true every file the run kept survives a
  // power cut; on failure *err names the first folder that could not be
  // synced.
  virtual bool syncnames(std::string* err);

 protected:
  Console& console() { return console_; }
#ifndef _WIN32
  // Puts the waiting files, `fd` one of them, on the disk (on the window's
  // thread): 0, or the error number.
  virtual int syncwindow(int fd, const std::vector<std::string>& paths);
#endif

 private:
  // supersede for a file that waits for nothing.
  void replacenow(const std::string& aside, const std::string& path);

  Console console_;
  // The folders syncnames puts on the disk, each ending in the separator
  // ("./u/"), as the paths are formed.
  std::set<std::string> unsynced_;
  std::shared_ptr<Window> window_;  // made by the first replacefile that needs one
  std::string lastnamed_;           // the last file given its final name (Windows)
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
