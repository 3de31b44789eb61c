// Every service the export takes from the OS and its libraries, as one
// replaceable set. The tool runs on the real one; a test installs a
// subclass that overrides what it needs (a scripted HTTP peer, a recorded
// pause, a failing write) and keeps the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/http.h"

class Platform {
 public:
  virtual ~Platform();
  virtual HttpResult httpget(const std::string& url);
  // Console text is held and written out in order: before every request
  // and pause, once 64 KiB have gathered, and when the set goes at the end
  // of the run. Lines about photos already present, which come with no wait
  // between them, then cost no system call each, and whatever the tool
  // waits on has been shown.
  virtual void print(std::string_view text);
  virtual void pause(int seconds);
  virtual bool makedirs(const std::string& path, std::string* err);
  virtual bool pathexists(const std::string& path);
  virtual bool isregularfile(const std::string& path);
  virtual bool renamefile(const std::string& from, const std::string& to, std::string* err);
  virtual bool removefile(const std::string& path, std::string* err);
  virtual std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err);

 private:
  void flushconsole();

  std::string held_;
};

// The set in use: the real one unless a test installed its own.
Platform& os();

// Makes `p` the set in use until it is destroyed.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* p);
  ~ScopedPlatform();

 private:
  Platform* previous_;
};
