#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "fetch.h"
#include "tests/fake_platform.h"

namespace {

const std::string photo = "http://img.framvik.example/photos/large/42.jpg";

FakeAnswer lastmodified(std::string body, std::string date) {
  FakeAnswer a = withstatus(200, std::move(body));
  a.fields = {{"Last-Modified", std::move(date)}};
  return a;
}

struct NameCase {
  const char* url;
  const char* name;
};

TEST(FileName, IsTheTextBehindTheLastSlash) {
  const NameCase cases[] = {
      {"http://img.framvik.example/photos/large/42.jpg", "42.jpg"},
      {"http://api.framvik.example/2/users/show.xml?username=u&page=12&dammy=/12.xml", "12.xml"},
      {"http://img.framvik.example/photos/", ""},
      {"no-slash-at-all", "no-slash-at-all"},
      {"a/b\nc/d", "b\nc/d"},  // the cut never spans a line feed
      {"", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(filenameof(c.url), c.name) << "url: " << c.url;
}

// One row: the answers of the attempts, and what saveimage must do with them.
struct RetryCase {
  std::string name;
  std::vector<FakeAnswer> answers;
  size_t requests;
  std::string transcript;
  int result;
  std::optional<std::string> file;  // none: no file
};

class SaveImage : public FakePlatformTest {};

TEST_F(SaveImage, FollowsTheRetryRule) {
  const RetryCase cases[] = {
      {"200 at once", {withstatus(200, "A")}, 1, "", 1, "A"},
      {"refused, then 200", {refused(), withstatus(200, "B")}, 2, "sleep 10s\n", 1, "B"},
      {"503, 503, then 200", {withstatus(503), withstatus(503), withstatus(200, "C")}, 3,
       "sleep 10s\nsleep 10s\n", 1, "C"},
      {"three transport errors", {refused()}, 3, "sleep 10s\nsleep 10s\nGet " + photo + ": connection refused\n", 0,
       std::nullopt},
      {"201 is a failed attempt too", {withstatus(201, "x"), withstatus(200, "D")}, 2, "sleep 10s\n", 1, "D"},
      {"three 404 bodies are written", {withstatus(404, "gone")}, 3, "sleep 10s\nsleep 10s\n", 1, "gone"},
      {"three 404 bodies holding Error", {withstatus(404, "Error 404")}, 3, "sleep 10s\nsleep 10s\n", 0,
       std::nullopt},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    fake = FakePlatform();
    fake.answer(photo, c.answers);
    EXPECT_EQ(saveimage(photo, "./d/"), c.result);
    EXPECT_EQ(fake.requests.size(), c.requests);
    EXPECT_EQ(fake.pauses, std::vector<int>(c.requests - 1, 10));
    EXPECT_EQ(fake.transcript, c.transcript);
    EXPECT_EQ(std::filesystem::exists("d/42.jpg"), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(readfile("d/42.jpg"), *c.file);
    }
    EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
    // Only the answer that is used has its body read; replaced ones are dropped unread.
    EXPECT_LE(fake.bodiesread, 1);
  }
}

TEST_F(SaveImage, AnythingStandingAtThePathCountsWithoutARequest) {
  std::filesystem::create_directories("d/42.jpg.dir");
  writefile("d/42.jpg", "");
  struct stat before {};
  ::stat("d/42.jpg", &before);
  EXPECT_EQ(saveimage(photo, "./d/"), 1);
  EXPECT_EQ(saveimage("http://img.framvik.example/photos/large/42.jpg.dir", "./d/"), 1);
  EXPECT_EQ(saveimage("http://img.framvik.example/photos/", "./d/"), 1);  // the empty name: the directory itself
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(fake.transcript, "");
  EXPECT_EQ(readfile("d/42.jpg"), "");
  EXPECT_EQ(mtimeof("d/42.jpg"), before.st_mtime);
}

TEST_F(SaveImage, RefusesEveryBodyHoldingError) {
  std::filesystem::create_directory("d");
  std::string binary("\x89PNG\0\x01", 6);
  const std::pair<std::string, bool> cases[] = {
      {"Error", false},
      {binary + "xxErrorxx" + binary, false},
      {"an error", true},
      {"ERROR", true},
      {"Erro r", true},
      {"", true},  // an empty body is an empty file
  };
  for (const auto& [body, stored] : cases) {
    SCOPED_TRACE(body);
    std::filesystem::remove("d/42.jpg");
    fake.answer(photo, {withstatus(200, body)});
    EXPECT_EQ(saveimage(photo, "./d/"), stored ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists("d/42.jpg"), stored);
    if (stored) {
      EXPECT_EQ(readfile("d/42.jpg"), body);
    }
    EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
  }
  EXPECT_EQ(fake.transcript, "");
}

// The body is written while it arrives, but what is reported is the first
// thing that went wrong in the order read, refusal, write.
TEST_F(SaveImage, ReportsAReadFailureOrARefusalBeforeAFailedWrite) {
  const std::string readerror = "read " + photo + ": unexpected EOF";
  const std::string writeerror = "write ./d/42.jpg.part: no space left on device";
  struct Case {
    const char* name;
    std::string body, readerror;
    const char* failwrites;
    std::string transcript;
    int result;
  } cases[] = {
      {"read and write fail", "half a pho", readerror, ".part", readerror + "\n", 0},
      {"refused, the write failed", "an Error page", "", ".part", "", 0},
      {"only the write fails", "a photo", "", ".part", writeerror + "\n", 0},
      {"read fails, the write went well", "half a pho", readerror, "", readerror + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    fake = FakePlatform();
    FakeAnswer a = withstatus(200, c.body);
    a.readerror = c.readerror;
    fake.answer(photo, {a});
    fake.failwrites = c.failwrites;
    EXPECT_EQ(saveimage(photo, "./d/"), c.result);
    EXPECT_EQ(fake.transcript, c.transcript);
    EXPECT_TRUE(std::filesystem::is_empty("d")) << "nothing is left behind, no .part either";
  }
}

TEST_F(SaveImage, AFailedReadPrintsItsTextAndWritesNothing) {
  std::filesystem::create_directory("d");
  FakeAnswer broken = withstatus(200, "half a pho");
  broken.readerror = "read " + photo + ": unexpected EOF";
  fake.answer(photo, {broken});
  EXPECT_EQ(saveimage(photo, "./d/"), 0);
  EXPECT_EQ(fake.transcript, "read " + photo + ": unexpected EOF\n");
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg"));
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
}

TEST_F(SaveImage, AFailedWriteLeavesNothingUnderTheFinalName) {
  std::filesystem::create_directory("d");
  fake.answer(photo, {withstatus(200, "photo")});
  fake.failwrites = ".part";
  EXPECT_EQ(saveimage(photo, "./d/"), 0);
  EXPECT_EQ(fake.transcript, "write ./d/42.jpg.part: no space left on device\n");
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg"));
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
}

TEST_F(SaveImage, AMissingDirectoryIsAWriteError) {
  writefile("d", "a plain file in the way");
  fake.answer(photo, {withstatus(200, "photo")});
  EXPECT_EQ(saveimage(photo, "./d/"), 0);
  // One line: the operation, the path, the system's cause.
  const std::string head = "open ./d/42.jpg.part: ";
  EXPECT_EQ(fake.transcript.substr(0, head.size()), head);
  EXPECT_GT(fake.transcript.size(), head.size() + 1);
  EXPECT_EQ(fake.transcript.find('\n'), fake.transcript.size() - 1);
}

TEST_F(SaveImage, ReplacesAPartialFileLeftByAKill) {
  std::filesystem::create_directory("d");
  writefile("d/42.jpg.part", "trunc");
  fake.answer(photo, {withstatus(200, "the whole photo")});
  EXPECT_EQ(saveimage(photo, "./d/"), 1);
  EXPECT_EQ(readfile("d/42.jpg"), "the whole photo");
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
}

TEST_F(SaveImage, TakesItsTimesFromLastModified) {
  std::filesystem::create_directory("d");
  const std::int64_t now = time(nullptr);
  const std::tuple<const char*, const char*, std::int64_t> cases[] = {
      {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  // the field name in any case
      {"Last-Modified", "Sunday, 06-Nov-94 08:49:37 GMT", 0},        // other forms: the times of the write
      {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 +0000", 0},
      {"X-Other", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
  };
  for (const auto& [field, value, instant] : cases) {
    SCOPED_TRACE(std::string(field) + ": " + value);
    std::filesystem::remove("d/42.jpg");
    FakeAnswer a = withstatus(200, "p");
    a.fields = {{field, value}};
    fake.answer(photo, {a});
    EXPECT_EQ(saveimage(photo, "./d/"), 1);
    if (instant) {
      EXPECT_EQ(mtimeof("d/42.jpg"), instant);
      EXPECT_EQ(atimeof("d/42.jpg"), instant);
    } else {
      EXPECT_GE(mtimeof("d/42.jpg"), now);
    }
  }
}

TEST_F(SaveImage, GivesTheTimeOnlyToTheFileItWrote) {
  std::filesystem::create_directory("d");
  writefile("d/42.jpg", "old");
  fake.answer(photo, {lastmodified("new", "Sun, 06 Nov 1994 08:49:37 GMT")});
  std::int64_t before = mtimeof("d/42.jpg");
  EXPECT_EQ(saveimage(photo, "./d/"), 1);
  EXPECT_EQ(mtimeof("d/42.jpg"), before);
  EXPECT_EQ(readfile("d/42.jpg"), "old");
}

}  // namespace
