// The progress line of a body: when it is due, what it says, and the
// length it takes from the answer's header.
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace {

using std::chrono::milliseconds;

TEST(Progress, SaysTheBytesTheLengthAndTheRate) {
  struct Case {
    std::int64_t got, total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 100, 1.0, "0 B of 100 B, 0%, 0 B/s"},
      {512, -1, 2.0, "512 B, 256 B/s"},
      {1536, 4096, 1.5, "1.5 KiB of 4.0 KiB, 37%, 1.0 KiB/s, 3 s left"},
      {5 * 1048576LL + 104858, 40 * 1048576LL, 4.0, "5.1 MiB of 40.0 MiB, 12%, 1.3 MiB/s, 27 s left"},
      {1048576, 100 * 1048576LL, 10.0, "1.0 MiB of 100.0 MiB, 1%, 102.4 KiB/s, 16 min 30 s left"},
      {1048576, 10LL << 30, 10.0, "1.0 MiB of 10.0 GiB, 0%, 102.4 KiB/s, 28 h 26 min left"},
      {5LL << 30, 5LL << 30, 10.0, "5.0 GiB of 5.0 GiB, 100%, 512.0 MiB/s"},
      {3000, 2000, 1.0, "2.9 KiB, 2.9 KiB/s"},  // more than announced: the length is not shown
      {10, 0, 1.0, "10 B, 10 B/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progresstext(c.got, c.total, c.seconds), c.text) << c.got << " of " << c.total;
  }
}

TEST(Progress, IsDueAfterASecondAndAtMostFourTimesASecond) {
  // (milliseconds after the start that a piece of 1 KiB arrives, the line drawn then or "")
  const std::vector<std::pair<int, std::string>> pieces = {
      {0, ""},
      {500, ""},
      {999, ""},
      {1000, "4.0 KiB, 4.0 KiB/s"},
      {1100, ""},
      {1249, ""},
      {1250, "7.0 KiB, 5.6 KiB/s"},
      {1400, ""},
      {1600, "9.0 KiB, 5.6 KiB/s"},
      {3000, "10.0 KiB, 3.3 KiB/s"},
      {3001, ""},
  };
  BodyProgress::Clock::time_point start{};
  BodyProgress progress(-1, start);
  for (const auto& [at, drawn] : pieces) {
    EXPECT_EQ(progress.arrived(1024, start + milliseconds(at)), drawn) << "at " << at << " ms";
  }
}

// A reader that keeps what it is handed, and ends the transfer at the
// piece `stopat` when that is set.
class Kept : public BodyReader {
 public:
  bool begin(const HttpAnswer& answer) override {
    begun = answer.header("Last-Modified");
    return true;
  }
  bool take(std::string_view piece) override {
    got.emplace_back(piece);
    return got.size() != stopat;
  }
  std::string begun;
  std::vector<std::string> got;
  size_t stopat = 0;
};

HttpAnswer answerwith(std::map<std::string, std::string> fields) {
  HttpAnswer answer{206, "Partial", {}};
  for (auto& [name, value] : fields) answer.fields.emplace_back(name, value);
  return answer;
}

TEST(Progress, AProgressReaderHandsOnWhatItGets) {
  const std::vector<std::string> pieces = {"Er", "", std::string(70000, 'x'), "ror\0tail"};
  for (size_t stopat : {0, 3}) {
    HeldConsole console;
    Kept inner;
    inner.stopat = stopat;
    ProgressReader counted(&inner, &console);
    ASSERT_TRUE(counted.begin(answerwith({{"Last-Modified", "then"}})));
    EXPECT_EQ(inner.begun, "then");
    size_t taken = 0;
    for (const std::string& piece : pieces) {
      ++taken;
      if (!counted.take(piece)) break;
    }
    EXPECT_EQ(taken, stopat ? stopat : pieces.size()) << "a stop is passed back";
    EXPECT_EQ(inner.got, std::vector<std::string>(pieces.begin(), pieces.begin() + taken));
  }
}

TEST(Progress, TakesTheLengthOfABodyThatIsNotDecoded) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::int64_t length;
  } cases[] = {
      {{{"Content-Length", "5368709120"}}, 5368709120},
      {{{"Content-Length", " 12 "}}, 12},
      {{}, -1},
      {{{"Content-Length", "12, 12"}}, -1},
      {{{"Content-Length", "-1"}}, -1},
      {{{"Content-Length", "99999999999999999999"}}, -1},
      {{{"Content-Length", "12"}, {"Content-Encoding", "gzip"}}, -1},  // the length on the wire
      {{{"Content-Length", "12"}, {"Content-Encoding", "Identity"}}, 12},
  };
  for (const Case& c : cases) {
    HttpAnswer answer = answerwith(c.fields);
    EXPECT_EQ(bodylength(answer), c.length)
        << answer.header("Content-Length") << " " << answer.header("Content-Encoding");
  }
}

}  // namespace
