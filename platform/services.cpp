// The run's own services, and what a person at the console is shown of
// them besides their answers: the transcript written out before every
// request and pause, a progress line while a long body arrives (on a
// terminal), and, when a file cannot be opened because the export folder
// is missing, why the folder could not be made.
#include "platform/services.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/client_curl.h"
#include "platform/http/run_curl.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "platform/terminal.h"

namespace {

thread_local ProgressJob threadjob;  // what the thread fetches; none when it is not told

// The libcurl clients, the console written out before each request and
// the progress line drawn while the body arrives. A client serves one
// request at a time and keeps its connections: a request takes an idle
// one, or a new one when all are busy, so there are as many clients, and
// connections to a host, as requests at once.
class ShownHttp final : public Http {
 public:
  // An interrupted run starts no request: it is putting its files on the disk.
  HttpResult get(const HttpRequest& request) override {
    console().flush();
    if (interrupted.load()) parkforever();
    Lent client(this);
    HttpResult got;
    if (!request.reader) {
      got = client->get(request);
    } else {
      ProgressReader counted(request.reader, &console(), threadjob);
      HttpRequest counting = request;
      counting.reader = &counted;
      got = client->get(counting);
      console().clearprogress();
    }
    if (got.answer.status == 429 || got.answer.status == 503) ++busy_;
    return got;
  }

  int busyanswers() const override { return busy_; }

 private:
  // An idle client, lent for one request.
  class Lent {
   public:
    explicit Lent(ShownHttp* pool) : pool_(pool) {
      std::lock_guard<std::mutex> lock(pool_->mutex_);
      if (pool_->idle_.empty()) {
        client_ = std::make_unique<HttpClient>(HttpOptions{.run = pool_->run_});
      } else {
        client_ = std::move(pool_->idle_.back());
        pool_->idle_.pop_back();
      }
    }
    ~Lent() {
      std::lock_guard<std::mutex> lock(pool_->mutex_);
      try {
        pool_->idle_.push_back(std::move(client_));
      } catch (...) {  // out of memory: the client goes, with its connections
      }
    }
    HttpClient* operator->() { return client_.get(); }

   private:
    ShownHttp* pool_;
    std::unique_ptr<HttpClient> client_;
  };

  // What the clients learn of each host, and the proxy settings: once for
  // the run, not once for each client.
  const std::shared_ptr<HttpRun> run_ = std::make_shared<HttpRun>();
  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpClient>> idle_;  // guarded by mutex_; the last one used on top
  std::atomic<int> busy_{0};
};

class ShownPauses final : public Pauses {
 public:
  // The first of the run's services to go at its end: an interrupt that
  // came before finishes its rescue, one that comes after ends the run at
  // once (its files are on the disk).
  ~ShownPauses() override {
    runended.store(true);
    if (interrupted.load()) parkforever();
  }
  void pause(int seconds, const std::atomic<bool>* stop) override {
    console().flush();
    if (interrupted.load()) parkforever();
    sleepfor(seconds, stop);
  }
};

// The making of the export folder is not looked at, so its failure is kept
// for the open errors it causes later: "open PATH: the folder DIR could not
// be made: CAUSE" in place of the bare "No such file or directory", where
// that folder is really missing. And an interrupted run replaces no file
// of its own durably.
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

  // An interrupted run is not complete, so it replaces no file that says
  // what a complete one found: it is putting its files on the disk.
  bool replacedurably(const std::string& path, std::string_view bytes, std::string* err) override {
    if (interrupted.load()) parkforever();
    return FilesWrapper::replacedurably(path, bytes, err);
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
thread_local Console* threadconsole = nullptr;

}  // namespace

Console& console() {
  if (threadconsole) return *threadconsole;
  return installed.console ? *installed.console : run().console;
}

ScopedProgressLabel::ScopedProgressLabel(ProgressJob job) : previous_(threadjob) { threadjob = job; }
ScopedProgressLabel::~ScopedProgressLabel() { threadjob = previous_; }

ScopedThreadConsole::ScopedThreadConsole(Console* own) : previous_(threadconsole) { threadconsole = own; }
ScopedThreadConsole::~ScopedThreadConsole() { threadconsole = previous_; }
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
