#include "platform/platform.h"

#include "platform/files.h"
#include "platform/pause.h"

namespace {

Platform* installed = nullptr;

}  // namespace

Platform::~Platform() = default;

HttpResult Platform::httpget(const std::string& url) {
  console_.flush();
  return ::httpget(url);
}

void Platform::print(std::string_view text) { console_.print(text); }

void Platform::pause(int seconds) {
  console_.flush();
  pauseseconds(seconds);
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
