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
    double rate;
    long long stalled;
    const char* text;
  } cases[] = {
      {0, 100, 0, 0, "0 B of 100 B, 0%, 0 B/s"},
      {512, -1, 256, 0, "512 B, 256 B/s"},
      {1536, 4096, 1024, 0, "1.5 KiB of 4.0 KiB, 37%, 1.0 KiB/s, 3 s left"},
      {5 * 1048576LL + 104858, 40 * 1048576LL, 1336934.5, 0,
       "5.1 MiB of 40.0 MiB, 12%, 1.3 MiB/s, 27 s left"},
      {1048576, 100 * 1048576LL, 104857.6, 0, "1.0 MiB of 100.0 MiB, 1%, 102.4 KiB/s, 16 min 30 s left"},
      {1048576, 10LL << 30, 104857.6, 0, "1.0 MiB of 10.0 GiB, 0%, 102.4 KiB/s, 28 h 26 min left"},
      {5LL << 30, 5LL << 30, 512 * 1048576.0, 0, "5.0 GiB of 5.0 GiB, 100%, 512.0 MiB/s"},
      {3000, 2000, 3000, 0, "2.9 KiB, 2.9 KiB/s"},  // more than announced: the length is not shown
      {10, 0, 10, 0, "10 B, 10 B/s"},
      // A stall: its length in place of the time left, which no rate can tell.
      {95027, 300032, 6400, 5, "92.8 KiB of 293.0 KiB, 31%, 6.2 KiB/s, stalled 5 s"},
      {95027, 300032, 0, 16, "92.8 KiB of 293.0 KiB, 31%, 0 B/s, stalled 16 s"},
      {95027, -1, 0, 120, "92.8 KiB, 0 B/s, stalled 120 s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progresstext(c.got, c.total, c.rate, c.stalled), c.text) << c.got << " of " << c.total;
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

// A body of 200 KiB that has 1 KiB every tenth of a second for eight
// seconds and then nothing for twelve: the rate is that of the last five
// seconds, so it falls through the stall, which is named after three.
TEST(Progress, TheRateIsThatOfTheLastFewSecondsAndAStallIsNamed) {
  // (milliseconds after the start, the line drawn then with no byte arrived)
  const std::vector<std::pair<int, std::string>> waits = {
      {8300, "80.0 KiB of 200.0 KiB, 40%, 9.4 KiB/s, 13 s left"},
      {10000, "80.0 KiB of 200.0 KiB, 40%, 6.0 KiB/s, 20 s left"},
      {10100, ""},  // drawn a moment ago
      {10999, "80.0 KiB of 200.0 KiB, 40%, 4.1 KiB/s, 29 s left"},
      {11000, ""},
      {11300, "80.0 KiB of 200.0 KiB, 40%, 3.4 KiB/s, stalled 3 s"},
      {13000, "80.0 KiB of 200.0 KiB, 40%, 0 B/s, stalled 5 s"},
      {20000, "80.0 KiB of 200.0 KiB, 40%, 0 B/s, stalled 12 s"},
  };
  BodyProgress::Clock::time_point start{};
  BodyProgress progress(200 << 10, start);
  for (int at = 100; at <= 8000; at += 100) progress.arrived(1024, start + milliseconds(at));
  for (const auto& [at, drawn] : waits) {
    EXPECT_EQ(progress.waited(start + milliseconds(at)), drawn) << "at " << at << " ms";
  }
  // A byte again: the stall is over, the rate that of the bytes since the
  // last sample before the window.
  EXPECT_EQ(progress.arrived(1024, start + milliseconds(20300)),
            "81.0 KiB of 200.0 KiB, 40%, 83 B/s, 24 min 24 s left");
}

TEST(Progress, AWaitForTheFirstByteIsShownAfterASecond) {
  // (milliseconds after the request, bytes arriving then, -1 for the header, the line drawn)
  struct Step {
    int at;
    std::int64_t bytes;
    const char* drawn;
  } steps[] = {
      {500, 0, ""},
      {1000, 0, "waiting for the server"},
      {2999, 0, "waiting for the server"},
      {3000, -1, ""},  // the header, with its length
      {3300, 0, "waiting for the server, 3 s"},
      {4000, 1024, "1.0 KiB of 2.0 KiB, 50%, 1.0 KiB/s, 1 s left"},
  };
  BodyProgress::Clock::time_point asked{};
  BodyProgress progress(asked);
  for (const Step& s : steps) {
    auto now = asked + milliseconds(s.at);
    std::string drawn;
    if (s.bytes < 0) {
      progress.begin(2048, now);
    } else {
      drawn = progress.arrived(s.bytes, now);
    }
    EXPECT_EQ(drawn, s.drawn) << "at " << s.at << " ms";
  }
}

TEST(Progress, ALineIsCutToTheTerminalsWidth) {
  const std::string line = "photo 12 of 20: 92.8 KiB of 293.0 KiB, 31%, 25.0 KiB/s, 8 s left";  // 64
  struct Case {
    int width;
    std::string shown;
  } cases[] = {
      {0, line},  // not known
      {80, line},
      {67, line},
      {66, line.substr(0, 63)},
      {50, "photo 12 of 20: 92.8 KiB of 293.0 KiB, 31%, 25."},
      {40, "photo 12 of 20: 92.8 KiB of 293.0 KiB"},
      {4, "p"},
      {3, ""},
      {1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted(line, c.width), c.shown) << c.width << " columns";
  }
}

TEST(Progress, APageSaysThePhotosDoneTheRunsRateAndEachPhotoInFlight) {
  ProgressClock::time_point now = ProgressClock::time_point{} + std::chrono::seconds(100);
  auto ago = [&](int ms) { return now - milliseconds(ms); };
  BodyState waiting{7, 0, -1, ago(2000), ago(2000)};
  BodyState arriving{5, 95027, 300032, ago(9000), ago(100)};
  BodyState stalled{8, 4096, 300032, ago(9000), ago(5200)};
  BodyState chunked{6, 95027, -1, ago(9000), ago(2999)};  // not quite stalled
  struct Case {
    size_t done;
    double rate;
    std::vector<BodyState> inflight;
    std::string text;
  } cases[] = {
      {3, 1.25 * 1048576, {}, "3 of 20 done, 1.2 MiB/s"},
      {0, 0, {waiting}, "0 of 20 done, 0 B/s; photo 7: waiting"},
      {4,
       25600,
       {stalled, waiting, arriving, chunked},  // in list order
       "4 of 20 done, 25.0 KiB/s; photos 5: 31%, 6: 92.8 KiB, 7: waiting, 8: stalled 5 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(pagetext(c.done, 20, c.rate, c.inflight, now), c.text);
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

// A console that keeps the last progress line drawn.
class LastLine : public Console {
 public:
  void print(std::string_view) override {}
  void flush() override {}
  void showprogress(std::string_view line) override { last = line; }
  void clearprogress() override { last.clear(); }
  std::string last;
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

// Two photos in flight at once: the page's line counts the bytes of both
// for the run's rate, and shows each photo's state until its body ends.
TEST(Progress, APagesLineCountsEveryBodyInFlight) {
  ProgressClock::time_point start = ProgressClock::now();
  RunBodies bodies;
  Kept first, second;
  LastLine console;
  EXPECT_EQ(bodies.pageline(0, 2, start + std::chrono::seconds(2)), "");
  {
    ProgressReader one(&first, &console, 1, 2, &bodies);
    ProgressReader two(&second, &console, 2, 2, &bodies);
    ASSERT_TRUE(one.begin(answerwith({{"Content-Length", "2097152"}})));
    ASSERT_TRUE(one.take(std::string(1 << 20, 'x')));
    EXPECT_EQ(bodies.pageline(0, 2, ProgressClock::now()), "") << "none asked for a second yet";
    ASSERT_TRUE(two.take(std::string(1 << 20, 'y')));
    EXPECT_EQ(bodies.bytes(), 2 << 20);
    EXPECT_EQ(bodies.pageline(0, 2, start + std::chrono::seconds(2)),
              "0 of 2 done, 1.0 MiB/s; photos 1: 50%, 2: 1.0 MiB");
  }
  EXPECT_EQ(bodies.pageline(1, 2, start + std::chrono::seconds(3)), "") << "no body in flight";
}

}  // namespace
