// List bodies no service should send, and writes that fail: the harvest
// must neither crash nor hold more than about one body in memory, and a
// failed write must leave nothing under the photo's final name. The large
// cases run in a child process, so that their peak memory is their own.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "harvest.h"
#include "tests/fake_services.h"

namespace {

constexpr size_t mib = 1024 * 1024;

// AddressSanitizer keeps freed memory in quarantine, and ThreadSanitizer
// keeps shadow memory beside every byte, so under either the resident set
// says nothing about what the harvest holds, and an address-space limit
// cannot be set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool quarantined = true;
#elif defined(__has_feature)
constexpr bool quarantined = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool quarantined = false;
#endif

// Runs `body` in a child process; its EXPECTs report there, and the exit
// status says whether any of them failed.
void inchild(const std::function<void()>& body) {
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int before = result.total_part_count();
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    bool failed = false;
    for (int i = before; i < result.total_part_count(); ++i)
      failed = failed || result.GetTestPartResult(i).failed();
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a check in the child failed (see above)";
}

// The resident set now and at its peak, in bytes.
size_t residentnow() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
size_t residentpeak() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// A file that takes every write and keeps nothing.
class Nowhere : public ReplacingFile {
 public:
  bool append(std::string_view, std::string*) override { return true; }
  bool settimes(std::int64_t, std::string*) override { return true; }
  bool keep(std::string*) override { return true; }
  std::int64_t size() const override { return 0; }
};

// Hands its one body over without a copy and says every photo is present,
// so nothing beyond the list is fetched; of the transcript it keeps counts.
class OneBody : public Console, public Files, public Http, public Pauses {
 public:
  explicit OneBody(std::string body) : body_(std::move(body)) {}
  ScopedServices::Set all() { return {this, this, this, this}; }

  HttpResult get(const HttpRequest& request) override {
    ++requests;
    HttpResult got{{200, "OK", {}}, HttpResult::Body::unread, ""};
    if (request.reader) got.body = handover(request.reader);
    return got;
  }
  void print(std::string_view text) override {
    lines += std::count(text.begin(), text.end(), '\n');
    photolines += text.find("http://img.framvik.example/photos/large/") != std::string_view::npos;
    errorlines += text.find("[ERROR]") != std::string_view::npos;
    if (text.size() < 4096) last = text;
  }
  void flush() override {}
  void showprogress(std::string_view) override {}
  void clearprogress() override {}
  void pause(int, const std::atomic<bool>*) override {}
  Presence presence(const std::string&) override { return Presence::ondisk; }
  // The file system is never touched.
  bool makedirs(const std::string&, std::string*) override { return true; }
  std::unique_ptr<ReplacingFile> replacefile(const std::string&, std::string*) override {
    return std::make_unique<Nowhere>();
  }
  void retire(const std::string&) override {}
  SmallRead readsmall(const std::string&, size_t, std::string*, std::string*) override {
    return SmallRead::absent;
  }
  bool replacedurably(const std::string&, std::string_view, std::string*) override { return true; }
  void settle(std::vector<LostFile>*) override {}
  bool syncnames(std::vector<std::string>*, std::string*) override { return true; }

  int requests = 0;
  long lines = 0, photolines = 0, errorlines = 0;
  std::string last;

 private:
  // Handed on in pieces whose memory is given back as they go, as bytes
  // off the network are: what stays held is the harvest's own.
  HttpResult::Body handover(BodyReader* reader) {
    if (!reader->begin({200, "OK", {}})) return HttpResult::Body::dropped;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < body_.size(); at += mib) {
      if (!reader->take(std::string_view(body_).substr(at, mib))) return HttpResult::Body::dropped;
      auto from = (reinterpret_cast<std::uintptr_t>(body_.data() + at) + page - 1) & ~(page - 1);
      auto to =
          reinterpret_cast<std::uintptr_t>(body_.data() + std::min(body_.size(), at + mib)) & ~(page - 1);
      if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    std::string().swap(body_);
    return HttpResult::Body::whole;
  }

  std::string body_;
};

// One large body and what its harvest must give.
struct LargeCase {
  std::string name;
  std::function<std::string()> make;
  int count;
  long photolines, errorlines;
  std::string last;  // the last text printed
};

// Each body is built in place, never copied, so that what it takes is one body.
std::string records(size_t n) {
  std::string body = "{\"photos\":[";
  body.reserve(n * 48);
  for (size_t i = 1; i <= n; ++i)
    body += R"({"id":")" + std::to_string(i) + R"(","short_id":"s","type":"jpg"},)";
  body += "]}";
  return body;
}

std::string repeated(std::string_view unit, size_t bytes, std::string_view tail = {}) {
  std::string body;
  body.reserve(bytes + unit.size() + tail.size());
  while (body.size() < bytes) body += unit;
  body += tail;
  return body;
}

std::string oneline(std::string_view head, size_t bytes) {
  std::string body;
  body.reserve(head.size() + bytes);
  body += head;
  body.append(bytes, 'x');
  return body;
}

std::string blanksbetween(std::string_view record, size_t bytes) {
  std::string body;
  body.reserve(2 * record.size() + bytes);
  body += record;
  body.append(bytes, ' ');
  body += record;
  return body;
}

TEST(HostileBody, IsHarvestedInOnePassWithinAboutOneBodyOfMemory) {
  const std::string head = R"({"id":"1","short_id")";
  const std::string overlong = "[ERROR] json list not read: a record longer than 16 MiB\n";
  const std::string record = R"({"id":"1","short_id":"s","type":"jpg"})";
  const LargeCase cases[] = {
      {"200 MiB on one line without any }", [&] { return oneline(head, 200 * mib); }, 0, 0, 1, overlong},
      {"1,000,000 records", [] { return records(1000000); }, 1000000, 1000000, 0, "save xml...\n"},
      {"200 MiB of blanks on the line between two records", [&] { return blanksbetween(record, 200 * mib); },
       2, 2, 0, "save xml...\n"},
      {"a record head repeated without end", [&] { return repeated(head, 64 * mib); }, 0, 0, 1, overlong},
      {"the repeated heads closed at last: one record past the bound",
       [&] { return repeated(head, 64 * mib, "}"); }, 0, 0, 1, overlong},
      {"heads on lines of their own", [&] { return repeated(head + ":\"type\":\"jpg\"\n", 64 * mib); }, 0, 0,
       0, "get json...\n"},
  };
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    inchild([&] {
      size_t before = residentnow();
      std::string body = c.make();
      size_t size = body.size();
      OneBody fake(std::move(body));
      int count;
      auto start = std::chrono::steady_clock::now();
      {
        ScopedServices installed(fake.all());
        count = savedata("u", 1);
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(fake.requests, 1);
      EXPECT_EQ(fake.photolines, c.photolines);
      EXPECT_EQ(fake.errorlines, c.errorlines);
      EXPECT_EQ(fake.lines, 1 + c.photolines + c.errorlines + (c.count > 0 ? 1 : 0));
      EXPECT_EQ(fake.last, c.last);
      // The body itself, given back as it is read, a record in the making
      // of at most 16 MiB and what the records give; a second copy of the
      // body would not fit.
      size_t grown = residentpeak() - before;
      if (!quarantined) {
        EXPECT_LE(grown, size + 40 * mib)
            << "body " << size / mib << " MiB, peak grew by " << grown / mib << " MiB";
      }
      // For the record only; speed is the benchmarks' business.
      std::printf("[ %s: body %zu MiB, peak grew by %zu MiB, %.2f s ]\n", c.name.c_str(), size / mib,
                  grown / mib, seconds);
    });
  }
}

// Records made as they are read, never held whole, more than the list of
// what they give can hold under the address-space limit below.
class Endless : public OneBody {
 public:
  Endless() : OneBody({}) {}
  HttpResult get(const HttpRequest& request) override {
    ++requests;
    HttpResult got{{200, "OK", {}}, HttpResult::Body::whole, ""};
    if (!request.reader || !request.reader->begin(got.answer)) return got;
    std::string piece;
    for (size_t n = 1; n <= 12000000; ++n) {
      piece += R"({"id":")" + std::to_string(n) + R"(","short_id":"s","type":"jpg"})";
      if (piece.size() < mib) continue;
      if (!request.reader->take(piece)) {
        got.body = HttpResult::Body::dropped;
        return got;
      }
      piece.clear();
    }
    request.reader->take(piece);
    return got;
  }
};

// A list that does not fit ends its page with one line, and the run goes
// on. AddressSanitizer reserves more address space than the limit.
TEST(HostileBody, AListThatDoesNotFitEndsThePage) {
  if (quarantined) GTEST_SKIP() << "under a sanitizer";
  inchild([] {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    size_t room = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + 128 * mib;
    rlimit limit{room, room};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    Endless fake;
    ScopedServices installed(fake.all());
    EXPECT_EQ(savedata("u", 1), 0);
    EXPECT_EQ(fake.requests, 1);
    EXPECT_EQ(fake.lines, 2);
    EXPECT_EQ(fake.photolines, 0);
    EXPECT_EQ(fake.last, "[ERROR] json list not read: out of memory\n");
  });
}

class HostileSmall : public FakeServicesTest {
 protected:
  void SetUp() override {
    FakeServicesTest::SetUp();
    std::filesystem::create_directory("u");
    server.fallback = withstatus(200, "photo bytes");
  }
};

std::string listurl() { return "http://api.framvik.example/2/users/show.json?username=u&page=1"; }

// Bytes are bytes: NUL and invalid UTF-8 neither end nor start a record.
TEST_F(HostileSmall, NulBytesAndInvalidUtf8AreOrdinaryBytes) {
  using namespace std::string_literals;
  const std::string p5 = "http://img.framvik.example/photos/large/5.png";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"NUL and invalid UTF-8 around and inside a record",
       "\0\xc3\x28{\"id\":\"5\",\"short_id\":\"\0\xff\",\"type\":\"png\"}\xfe\0"s,
       "00 " + p5 + "\nsave xml...\n"},
      {"invalid UTF-8 as the type is shown as it came",
       "{\"id\":\"6\",\"short_id\":\"a\",\"type\":\"\xff\xfe\"}"s, "00 [ERROR] id=6 , type=\xff\xfe\n"},
      {"a NUL among the digits: no record", "{\"id\":\"1\0002\",\"short_id\":\"a\",\"type\":\"jpg\"}"s, ""},
      {"an overlong encoding of } does not close",
       "{\"id\":\"7\",\"short_id\":\"a\",\"type\":\"gif\"\xc0\xbd\n"s, ""},
      {"a carriage return does not end the line", "{\"id\":\"5\",\"short_id\":\"a\",\r\"type\":\"png\"}"s,
       "00 " + p5 + "\nsave xml...\n"},
  };
  for (const auto& [name, body, lines] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    screen.clear();
    server.answer(listurl(), {withstatus(200, body)});
    savedata("u", 1);
    closerun();  // the snapshot too, before its folder goes
    EXPECT_EQ(screen.text(), "get json...\n" + lines);
  }
}

// A write that the file-size limit stops: one error line, nothing under the
// final name, the photo not counted, and the page goes on with the next.
TEST_F(HostileSmall, AWriteStoppedByTheFileSizeLimitLeavesNothing) {
  const std::string large = "http://img.framvik.example/photos/large/2.jpg";
  server.answer(listurl(), {withstatus(200, R"([{"id":"1","short_id":"a","type":"jpg"},)"
                                            R"({"id":"2","short_id":"a","type":"jpg"},)"
                                            R"({"id":"3","short_id":"a","type":"jpg"}])")});
  server.answer(large, {withstatus(200, std::string(64 * 1024, 'p'))});
  inchild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16 * 1024, 16 * 1024};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(savedata("u", 1), 2);
    EXPECT_EQ(screen.text(), "get json...\n00 http://img.framvik.example/photos/large/1.jpg\n01 " + large +
                                 "\nwrite ./u/2.jpg: File too large\n"
                                 "02 http://img.framvik.example/photos/large/3.jpg\nsave xml...\n");
    EXPECT_FALSE(std::filesystem::exists("u/2.jpg"));
    EXPECT_FALSE(std::filesystem::exists("u/2.jpg.part"));
    EXPECT_EQ(readfile("u/1.jpg"), "photo bytes");
    EXPECT_EQ(readfile("u/3.jpg"), "photo bytes");
    closerun();
    EXPECT_TRUE(std::filesystem::exists("u/1.xml"));
  });
}

}  // namespace
