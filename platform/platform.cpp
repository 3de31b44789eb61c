#include "platform/platform.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/pause.h"

namespace {

Platform* installed = nullptr;

constexpr size_t heldmost = 64 << 10;

}  // namespace

Platform::~Platform() { flushconsole(); }

HttpResult Platform::httpget(const std::string& url) {
  flushconsole();
  return ::httpget(url);
}

void Platform::print(std::string_view text) {
  held_.append(text);
  if (held_.size() >= heldmost) flushconsole();
}

void Platform::pause(int seconds) {
  flushconsole();
  pauseseconds(seconds);
}

void Platform::flushconsole() {
  if (held_.empty()) return;
  writeconsole(held_);
  held_.clear();
}
bool Platform::makedirs(const std::string& path, std::string* err) {
  return ::makedirs(path, err);
}
bool Platform::pathexists(const std::string& path) { return ::pathexists(path); }
bool Platform::isregularfile(const std::string& path) { return ::isregularfile(path); }
bool Platform::renamefile(const std::string& from, const std::string& to, std::string* err) {
  return ::renamefile(from, to, err);
}
bool Platform::removefile(const std::string& path, std::string* err) {
  return ::removefile(path, err);
}
std::unique_ptr<ReplacingFile> Platform::replacefile(const std::string& path, std::string* err) {
  return ::replacefile(path, err);
}

Platform& os() {
  static Platform real;
  return installed ? *installed : real;
}

ScopedPlatform::ScopedPlatform(Platform* p) : previous_(installed) { installed = p; }
ScopedPlatform::~ScopedPlatform() { installed = previous_; }
