// Test doubles of the services: HTTP answers queued per URL, the console
// captured, pauses recorded instead of slept, the system's files with
// faults; and a fixture that installs them in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.h"

struct FakeAnswer {
  int status = 200;
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string transporterror;  // when set, the GET gives this cause instead of a response
  std::string readerror;       // when set, reading the body fails with it after `body`
  int delayms = 0;             // the answer comes this long after the request
};

FakeAnswer refused();  // a transport error "connection refused"
FakeAnswer withstatus(int status, std::string body = {});
// A 200 answer of `body` that comes `ms` milliseconds after its request.
FakeAnswer slow(std::string body, int ms);
// A list page's record of photo `id` of `type`.
std::string record(int id, const char* type = "jpg");
// The JSON and the XML list page `page` of the account "u".
std::string jsonurl(int page);
std::string xmlurl(int page);

// HTTP answers queued per URL; a body is handed on in two pieces. GETs may
// come from several threads at once.
class FakeHttp : public Http {
 public:
  // The answers for `url`, one per GET, in order; the last one repeats.
  void answer(const std::string& url, std::vector<FakeAnswer> answers);
  HttpResult get(const HttpRequest& request) override;
  int busyanswers() const override;
  // No answers, no requests: as made.
  void reset();

  // What every URL without answers of its own gets.
  FakeAnswer fallback = withstatus(404);
  std::vector<std::string> requests;
  int bodiesread = 0;  // bodies handed to a reader
  int busy = 0;        // answers 429 and 503 given
  int mostatonce = 0;  // the most GETs in flight at one time

 private:
  mutable std::mutex mutex_;
  int inflight_ = 0;
  std::map<std::string, std::pair<std::vector<FakeAnswer>, size_t>> answers_;
};

// The transcript, kept.
class CapturedConsole : public Console {
 public:
  void print(std::string_view text) override { text_ += text; }
  void flush() override {}
  void showprogress(std::string_view) override {}
  void clearprogress() override {}
  std::string text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// Pauses recorded instead of slept.
class RecordedPauses : public Pauses {
 public:
  void pause(int seconds, const std::atomic<bool>*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seconds_.push_back(seconds);
  }
  std::vector<int> seconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seconds_;
  }
  void clear() { seconds_.clear(); }

 private:
  mutable std::mutex mutex_;
  std::vector<int> seconds_;
};

// The system's files, or those made under their temporary names (`named`).
inline std::unique_ptr<Files> filesofform(bool named, SyncFault fault = nullptr) {
  return named ? namedfiles(std::move(fault)) : systemfiles(std::move(fault));
}

// The system's files, with faults a test switches on.
class FaultyFiles : public FilesWrapper {
 public:
  explicit FaultyFiles(SyncFault fault = nullptr, bool named = false)
      : FilesWrapper(filesofform(named, std::move(fault))) {}
  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override;
  // Fails, leaving what stands at `path`, while `faildurable` is set.
  bool replacedurably(const std::string& path, std::string_view bytes, std::string* err) override;

  // Writes to files whose final paths end in this text fail (when not empty).
  std::string failwrites;
  // The error of every durable replacement (when not empty).
  std::string faildurable;
  // The paths replaced durably, in order, failed or not.
  std::vector<std::string> durable;
  // Setting a file's times fails.
  bool failtimes = false;
};

// A sync of kept files fails with EIO, as on a failing disk, when one of
// them has a final path ending in `suffix`.
SyncFault losing(std::string suffix);

// Runs each test inside a fresh temporary directory with the fake services
// installed (the files are the system's, in that directory, which is
// removed afterwards).
class FakeServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The file service made anew, its syncs failing as `fault` says, its
  // files made under their temporary names when `named`.
  void usefiles(SyncFault fault, bool named = false);
  // The fakes as made: no answers, no requests, pauses or transcript.
  void freshfakes();
  // What a run does before its closing block: every file still on its way
  // put on the disk (a snapshot waits for the next page's photos).
  void closerun();

  static std::string readfile(const std::string& path);
  static void writefile(const std::string& path, const std::string& data);
  static std::int64_t mtimeof(const std::string& path);
  static std::int64_t atimeof(const std::string& path);

  FakeHttp server;
  CapturedConsole screen;
  RecordedPauses waits;
  std::unique_ptr<FaultyFiles> disk;

 private:
  void install();

  std::filesystem::path previous_, dir_;
  std::unique_ptr<ScopedServices> installed_;
};
