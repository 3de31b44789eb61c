// The run's own services, and what a person at the console is shown of
// them besides their answers: the transcript written out before every
// request and pause, a progress line while a long body arrives (on a
// terminal), and, when a file cannot be opened because the export folder
// is missing, why the folder could not be made.
#include "platform/services.h"

#include <memory>

#include "platform/http/client_curl.h"
#include "platform/progress.h"
#include "platform/terminal.h"

namespace {

// The libcurl client, the console written out before each request and the
// progress line drawn while the body arrives.
class ShownHttp final : public Http {
 public:
  HttpResult get(const HttpRequest& request) override {
    console().flush();
    if (!request.reader) return client_.get(request);
    ProgressReader counted(request.reader, &console());
    HttpRequest counting = request;
    counting.reader = &counted;
    HttpResult got = client_.get(counting);
    console().clearprogress();
    return got;
  }

 private:
  HttpClient client_;
};

class ShownPauses final : public Pauses {
 public:
  void pause(int seconds) override {
    console().flush();
    sleepfor(seconds);
  }
};

// The making of the export folder is not looked at, so its failure is kept
// for the open errors it causes later: "open PATH: the folder DIR could not
// be made: CAUSE" in place of the bare "No such file or directory", where
// that folder is really missing.
class ExplainedFiles final : public FilesWrapper {
 public:
  ExplainedFiles() : FilesWrapper(systemfiles()) {}

  bool makedirs(const std::string& path, std::string* err) override {
    if (FilesWrapper::makedirs(path, err)) {
      unmade_.clear();
      return true;
    }
    unmade_ = path;
    size_t named = err->find(path + ": ");
    unmadecause_ = named == std::string::npos ? *err : err->substr(named + path.size() + 2);
    return false;
  }

  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override {
    std::unique_ptr<ReplacingFile> file = FilesWrapper::replacefile(path, err);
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

// Made at the first use of any, in this order, and gone at the end of the
// run in the reverse one: the files (whose last waiting ones are dropped)
// before the console (whose last text is written out).
struct RunServices {
  HeldConsole console;
  ExplainedFiles files;
  ShownHttp http;
  ShownPauses pauses;
};

RunServices& run() {
  static RunServices services;
  return services;
}

ScopedServices::Set installed;

}  // namespace

Console& console() { return installed.console ? *installed.console : run().console; }
Files& files() { return installed.files ? *installed.files : run().files; }
Http& http() { return installed.http ? *installed.http : run().http; }
Pauses& pauses() { return installed.pauses ? *installed.pauses : run().pauses; }

ScopedServices::ScopedServices(Set set) : previous_(installed) {
  if (set.console) installed.console = set.console;
  if (set.files) installed.files = set.files;
  if (set.http) installed.http = set.http;
  if (set.pauses) installed.pauses = set.pauses;
}

ScopedServices::~ScopedServices() { installed = previous_; }
