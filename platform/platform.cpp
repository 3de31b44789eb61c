// The set in use and the console each set holds; the services themselves
// are defined by each system's and library's own file.
#include "platform/platform.h"

#include "platform/progress.h"

namespace {

Platform* installed = nullptr;

// The services as the system gives them, with what the person at the
// console is shown of them besides.
class RunPlatform final : public Platform {
 public:
  HttpResult httpget(const HttpRequest& request) override {
    if (!request.reader) return Platform::httpget(request);
    ProgressReader counted(request.reader, &console());
    HttpRequest counting = request;
    counting.reader = &counted;
    HttpResult got = Platform::httpget(counting);
    console().clearprogress();
    return got;
  }

  // The making of the export folder is not looked at, so its failure is
  // kept for the open errors it causes later.
  bool makedirs(const std::string& path, std::string* err) override {
    if (Platform::makedirs(path, err)) {
      unmade_.clear();
      return true;
    }
    unmade_ = path;
    size_t named = err->find(path + ": ");
    unmadecause_ = named == std::string::npos ? *err : err->substr(named + path.size() + 2);
    return false;
  }

  // "open PATH: the folder DIR could not be made: CAUSE" in place of the
  // bare "No such file or directory", where that folder is really missing.
  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override {
    std::unique_ptr<ReplacingFile> file = Platform::replacefile(path, err);
    std::string opened = "open " + path + ": ";
    if (!file && !unmade_.empty() && path.starts_with(unmade_) && err->starts_with(opened) &&
        !pathexists(unmade_)) {
      *err = opened + "the folder " + unmade_ + " could not be made: " + unmadecause_;
    }
    return file;
  }

 private:
  std::string unmade_, unmadecause_;  // the folder that could not be made, and why
};

}  // namespace

Platform::~Platform() = default;

void Platform::print(std::string_view text) { console_.print(text); }

void Platform::replacenow(const std::string& aside, const std::string& path) {
  std::string ignored;
  if (pathexists(path)) {
    removefile(aside, &ignored);
  } else {
    renamefile(aside, path, &ignored);
  }
}

Platform& os() {
  static RunPlatform real;
  return installed ? *installed : real;
}

ScopedPlatform::ScopedPlatform(Platform* p) : previous_(installed) { installed = p; }
ScopedPlatform::~ScopedPlatform() { installed = previous_; }
