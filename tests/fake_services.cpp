/*
 * Scripts the outside world for tests. FakeHttp picks a queued answer for a URL, waits out its
 * delay and pushes its body through the request's reader, while FaultyFiles passes work on to the
 * real files and makes chosen operations fail. The fixture makes its temporary directory the
 * current one, so the relative paths a test uses land there. It installs the fakes by raw pointer,
 * so a new disk must be followed by a new install, and teardown undoes these steps in reverse.
 */
#include "tests/fake_services.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/text.h"

namespace {

// The body comes in two pieces, so that a reader sees more than one; a
// reader that ends it is handed nothing more.
HttpResult::Body handover(const FakeAnswer& a, const HttpAnswer& answer, BodyReader* reader,
                          std::string* err) {
  if (!reader->begin(answer)) return HttpResult::Body::dropped;
  std::string_view whole = a.body;
  // "the whole photo" (15 bytes) comes as 7 bytes and then 8. A one-byte body has an empty first
  // half, which is skipped, and an empty body calls begin but never take.
  for (std::string_view piece : {whole.substr(0, whole.size() / 2), whole.substr(whole.size() / 2)}) {
    if (!piece.empty() && !reader->take(piece)) return HttpResult::Body::dropped;
  }
  // Reached only when the reader took both pieces, so a reader that gave up earlier hides the read
  // error.
  if (a.readerror.empty()) return HttpResult::Body::whole;
  *err = a.readerror;
  return HttpResult::Body::broken;
}

}  // namespace

FakeAnswer refused() {
  FakeAnswer a;
  // The status keeps its default of 200, so whoever uses the answer must look at transporterror
  // before the status.
  a.transporterror = "connection refused";
  return a;
}

FakeAnswer withstatus(int status, std::string body) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

FakeAnswer slow(std::string body, int ms) {
  FakeAnswer a = withstatus(200, std::move(body));
  a.delayms = ms;
  return a;
}

std::string jsonurl(int page) {
  return "http://api.framvik.example/2/users/show.json?username=u&page=" + std::to_string(page);
}

std::string xmlurl(int page) {
  std::string p = std::to_string(page);
  // The page number is repeated behind a final slash so that the text after the last slash names
  // the page: page 12 ends in "/12.xml".
  return "http://api.framvik.example/2/users/show.xml?username=u&page=" + p + "&dammy=/" + p + ".xml";
}

std::string record(int id, const char* type) {
  return R"({"id":")" + std::to_string(id) + R"(","short_id":"s","type":")" + type + R"("})";
}

void FakeHttp::answer(const std::string& url, std::vector<FakeAnswer> answers) {
  // Replaces an earlier queue for the URL and starts again at its first answer.
  answers_[url] = {std::move(answers), 0};
}

// Takes no lock and leaves the in-flight count alone, so it belongs between GETs, not during one.
void FakeHttp::reset() {
  answers_.clear();
  requests.clear();
  bodiesread = busy = mostatonce = 0;
  fallback = withstatus(404);
}

HttpResult FakeHttp::get(const HttpRequest& request) {
  const std::string& url = request.url;
  FakeAnswer a;
  {
    // Held only while the answer is copied and the counters move. Holding it through the delay or
    // the body would make the GETs run one by one, and mostatonce could not rise above 1.
    std::lock_guard<std::mutex> lock(mutex_);
    requests.push_back(url);
    a = fallback;
    if (auto it = answers_.find(url); it != answers_.end() && !it->second.first.empty()) {
      auto& [list, next] = it->second;
      // With two answers, successive GETs use indexes 0, 1, 1 and so on: next keeps growing, and
      // the minimum holds it at the last answer.
      a = list[std::min(next, list.size() - 1)];
      ++next;
    }
    busy += a.transporterror.empty() && (a.status == 429 || a.status == 503);
    // The increment comes first, so this GET counts itself in the maximum.
    mostatonce = std::max(mostatonce, ++inflight_);
  }
  // A delay is given up, as the real client gives a transfer up, once the
  // request is no longer wanted.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.delayms);
  while (std::chrono::steady_clock::now() < until && !(request.stop && request.stop->load())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked again after the wait, so a stopped request fails even when its answer has no delay, and
  // whatever was queued for it gives way to this cause.
  if (request.stop && request.stop->load()) a = refused(), a.transporterror = "no longer wanted";
  // The body stays unread unless a reader is given and the status is 200 or the request accepts
  // any status.
  HttpResult got{{a.status, a.reason, a.fields}, HttpResult::Body::unread, ""};
  if (!a.transporterror.empty()) {
    got.error = "Get " + url + ": " + a.transporterror;
    // Without a response there is no status or field to report, so the copied ones are cleared.
    got.answer = {};
  } else if (request.reader && (a.status == 200 || request.anystatus)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++bodiesread;
    }
    got.body = handover(a, got.answer, request.reader, &got.error);
  }
  // The request counts as in flight until its body has been handed over, not just until its status
  // is known.
  std::lock_guard<std::mutex> lock(mutex_);
  --inflight_;
  return got;
}

int FakeHttp::busyanswers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy;
}

namespace {

// The real file with faults: on a full disk every write fails; on a file
// system that keeps no times, setting them does.
class FaultyFile : public ReplacingFile {
 public:
  FaultyFile(std::unique_ptr<ReplacingFile> file, std::string path, bool fulldisk, bool notimes)
      : file_(std::move(file)), path_(std::move(path)), fulldisk_(fulldisk), notimes_(notimes) {}
  bool append(std::string_view piece, std::string* err) override {
    // On a full disk nothing reaches the real file, not even the first piece.
    if (!fulldisk_) return file_->append(piece, err);
    *err = "write " + path_ + ": no space left on device";
    return false;
  }
  bool settimes(std::int64_t unixseconds, std::string* err) override {
    if (!notimes_) return file_->settimes(unixseconds, err);
    *err = "chtimes " + path_ + ": operation not permitted";
    return false;
  }
  bool keep(std::string* err) override { return file_->keep(err); }
  std::int64_t size() const override { return file_->size(); }

 private:
  std::unique_ptr<ReplacingFile> file_;
  std::string path_;
  bool fulldisk_, notimes_;
};

bool endswith(const std::string& text, const std::string& end) {
  // The size test must come first, since the subtraction would wrap around for a text shorter than
  // its ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::unique_ptr<ReplacingFile> FaultyFiles::replacefile(const std::string& path, std::string* err) {
  std::unique_ptr<ReplacingFile> file = FilesWrapper::replacefile(path, err);
  bool fulldisk = !failwrites.empty() && endswith(path, failwrites);
  // The faults are fixed when the file is made: a switch set later does not touch a file already
  // open. A null file from a failed open is returned as it is, with the error already in err.
  if (file && (fulldisk || failtimes))
    return std::make_unique<FaultyFile>(std::move(file), path, fulldisk, failtimes);
  return file;
}

bool FaultyFiles::replacedurably(const std::string& path, std::string_view bytes, std::string* err) {
  durable.push_back(path);
  if (faildurable.empty()) return FilesWrapper::replacedurably(path, bytes, err);
  *err = faildurable;
  return false;
}

// Answers for a whole round as well as for one file: with suffix "b", a round of "./d/a" and
// "./d/b" gives EIO, "./d/a" alone gives 0 and "./d/b" alone gives EIO.
SyncFault losing(std::string suffix) {
  return [suffix = std::move(suffix)](const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      if (endswith(path, suffix)) return EIO;
    }
    return 0;
  };
}

void FakeServicesTest::closerun() {
  std::vector<std::string> lost;
  std::string err;
  EXPECT_TRUE(disk->syncnames(&lost, &err)) << err;
  for (const std::string& text : lost) screen.print(text + "\n");
}

void FakeServicesTest::install() {
  // The old set goes first; assigning alone would build the new one while the old one still stood.
  installed_.reset();
  installed_ = std::make_unique<ScopedServices>(ScopedServices::Set{&screen, disk.get(), &server, &waits});
}

// Leaves the disk and its fault switches as they are; usefiles gives a new one.
void FakeServicesTest::freshfakes() {
  server.reset();
  screen.clear();
  waits.clear();
}

void FakeServicesTest::usefiles(SyncFault fault, bool named) {
  disk = std::make_unique<FaultyFiles>(std::move(fault), named);
  install();
}

void FakeServicesTest::SetUp() {
  previous_ = std::filesystem::current_path();
  std::random_device random;
  do {
    dir_ = std::filesystem::temp_directory_path() / ("framvik_test." + std::to_string(random()));
  } while (!std::filesystem::create_directory(dir_));
  std::filesystem::current_path(dir_);
  usefiles(nullptr);
}

void FakeServicesTest::TearDown() {
  // The installed set points at the disk, so it goes before it. The disk goes before the directory
  // is removed, as its thread may still be putting files there.
  installed_.reset();
  disk.reset();
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(dir_);
}

// A missing file reads as an empty string, so a test that must tell the two apart also asks
// whether the file exists.
std::string FakeServicesTest::readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void FakeServicesTest::writefile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::int64_t FakeServicesTest::mtimeof(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

// Ask before reading the file, since a read may move its access time.
std::int64_t FakeServicesTest::atimeof(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_atime;
}
