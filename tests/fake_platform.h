// A scripted stand-in for the platform: HTTP answers queued per URL, the
// console captured, pauses recorded instead of slept. Files are the real
// ones, in a temporary directory that the fixture below owns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

struct FakeAnswer {
  int status = 200;
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string transporterror;  // when set, the GET gives this cause instead of a response
  std::string readerror;       // when set, reading the body fails with it after `body`
};

FakeAnswer refused();  // a transport error "connection refused"
FakeAnswer withstatus(int status, std::string body = {});

class FakePlatform : public Platform {
 public:
  // The answers for `url`, one per GET, in order; the last one repeats.
  void answer(const std::string& url, std::vector<FakeAnswer> answers);
  // What every URL without answers of its own gets.
  FakeAnswer fallback = withstatus(404);
  // Writes to files whose final paths end in this text fail (when not empty).
  std::string failwrites;
  // Setting a file's times fails.
  bool failtimes = false;
  // The sync of a window that holds a file whose final path ends in this
  // text fails with EIO, as on a failing disk (when not empty).
  std::string losesettled;

  HttpResult httpget(const HttpRequest& request) override;
  void print(std::string_view text) override { transcript += text; }
  void pause(int seconds) override { pauses.push_back(seconds); }
  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override;
  // What a run does before its closing block: every file still on its way
  // put on the disk (a snapshot waits for the next page's photos).
  void closerun();

  std::string transcript;
  std::vector<std::string> requests;
  std::vector<int> pauses;
  int bodiesread = 0;  // bodies handed to a reader

 private:
#ifndef _WIN32
  int syncwindow(int fd, const std::vector<std::string>& paths) override;
#endif

  std::map<std::string, std::pair<std::vector<FakeAnswer>, size_t>> answers_;
};

// Runs each test inside a fresh temporary directory with a FakePlatform
// installed; the directory is removed afterwards.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::string readfile(const std::string& path);
  static void writefile(const std::string& path, const std::string& data);
  static std::int64_t mtimeof(const std::string& path);
  static std::int64_t atimeof(const std::string& path);

  FakePlatform fake;

 private:
  std::filesystem::path previous_, dir_;
  std::unique_ptr<ScopedPlatform> installed_;
};
