// The progress line of a body: when it is due, what it says, and the
// length it takes from the answer's header.
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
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
      // What would show as 1024.0 of a unit is 1.0 of the next.
      {1048560, -1, 1023.7, 0, "1.0 MiB, 1.0 KiB/s"},
      {1048575, -1, 1023.6 * 1024, 0, "1.0 MiB, 1023.6 KiB/s"},
      // A stall: first, in place of the time left, which no rate can tell.
      {95027, 300032, 6400, 5, "stalled 5 s, 92.8 KiB of 293.0 KiB, 31%, 6.2 KiB/s"},
      {95027, 300032, 0, 16, "stalled 16 s, 92.8 KiB of 293.0 KiB, 31%, 0 B/s"},
      {95027, -1, 0, 120, "stalled 120 s, 92.8 KiB, 0 B/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progresstext(c.got, c.total, c.rate, c.stalled), c.text) << c.got << " of " << c.total;
  }
  EXPECT_EQ(progresstext(512, -1, 900 * 1024.0, 0, 2), "512 B, 0.9 MiB/s") << "the rate in the unit given";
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
      {11300, "stalled 3 s, 80.0 KiB of 200.0 KiB, 40%, 3.4 KiB/s"},
      {13000, "stalled 5 s, 80.0 KiB of 200.0 KiB, 40%, 0 B/s"},
      {20000, "stalled 12 s, 80.0 KiB of 200.0 KiB, 40%, 0 B/s"},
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
      {1000, 0, "waiting 1 s"},
      {2999, 0, "waiting 2 s"},
      {3000, -1, ""},  // the header, with its length
      {3300, 0, "waiting 3 s"},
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

// Pieces that come closer together than the window takes its samples,
// then a stall: the last pieces count in the window as well, so that its
// rate falls to nothing once no byte has come for the span.
TEST(Progress, TheRateFallsToNothingInAStallAfterPiecesCloseTogether) {
  BodyProgress::Clock::time_point start{};
  BodyProgress progress(1 << 20, start);
  for (int at = 0; at <= 1000; at += 40) progress.arrived(16 << 10, start + milliseconds(at));
  for (int after : {6, 30, 119}) {  // seconds after the last piece
    std::string line = progress.waited(start + milliseconds(1000) + std::chrono::seconds(after));
    EXPECT_NE(line.find(", 0 B/s"), std::string::npos) << after << " s after the last piece: " << line;
  }
}

// A rate that wanders about 1 MiB/s (1040 and 1000 KiB/s, three seconds
// each in turn) is shown in one unit, not in MiB/s and KiB/s by turns.
TEST(Progress, ARateNearAUnitsBoundKeepsItsUnit) {
  BodyProgress::Clock::time_point start{};
  BodyProgress progress(-1, start);
  const std::regex rate(", [0-9.]+ (B|KiB|MiB)/s");
  std::vector<std::string> shown;
  for (int step = 1; step <= 200; ++step) {
    std::int64_t piece = (step / 30) % 2 == 0 ? 1040 * 1024 / 10 : 1000 * 1024 / 10;
    std::string line = progress.arrived(piece, start + milliseconds(100 * step));
    std::smatch unit;
    if (std::regex_search(line, unit, rate)) shown.push_back(unit[1]);
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "MiB"), static_cast<long>(shown.size()))
      << "of " << shown.size() << " lines";
}

TEST(Progress, ARateChangesItsUnitOnlyWellPastItsBounds) {
  // (bytes per second, the unit it is shown in after those before)
  const std::vector<std::pair<double, int>> rates = {
      {1000, 0},    {1023.4, 0},        {1023.5, 1},  // 1024 B would show
      {1000, 1},    {921.6, 1},         {921.5, 0},   // below 0.9 KiB
      {1048576, 2}, {1023.4 * 1024, 2}, {0.9 * 1048576, 2}, {900 * 1024, 1}, {1023.9 * 1024, 1},
      {0, 0},       {5e9, 3},           {2.0 * 1048576, 2},  // well below: the unit that fits
  };
  SteadyUnit unit;
  for (const auto& [bytes, shown] : rates) EXPECT_EQ(unit.of(bytes), shown) << bytes << " B/s";
}

TEST(Progress, ALineIsCutAtAPhrasesEndToTheTerminalsWidth) {
  const std::string line =
      "page 12, 3/20, 41 so far: 92.8 KiB of 293.0 KiB, 31%, 25.0 KiB/s, 8 s left";  // 74
  struct Case {
    std::string line;
    int width;
    std::string shown;
  } cases[] = {
      {line, 0, line},  // not known
      {line, 80, line},
      {line, 77, line},  // the last column and two more are left free
      {line, 76, "page 12, 3/20, 41 so far: 92.8 KiB of 293.0 KiB, 31%, 25.0 KiB/s"},
      {line, 60, "page 12, 3/20, 41 so far: 92.8 KiB of 293.0 KiB, 31%"},
      {line, 50, "page 12, 3/20, 41 so far: 92.8 KiB of 293.0 KiB"},
      {line, 40, "page 12, 3/20, 41 so far"},
      {line, 20, "page 12, 3/20"},
      {line, 10, "page 12"},
      // No phrase fits: a word's end, never a number without its unit.
      {line, 8, "page"},
      {"waiting for the server, 5 s", 15, "waiting for"},
      {"stalled 12 s, 80.0 KiB", 14, "stalled"},
      {"stalled 12 s, 80.0 KiB", 16, "stalled 12 s"},
      // No word fits either: the room's worth.
      {line, 5, "pa"},
      {line, 3, ""},
      {line, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted(c.line, c.width), c.shown) << c.width << " columns: " << c.line;
  }
}

TEST(Progress, ALineBeginsWithHowFarTheRunIs) {
  const PageShown page2{2, 3, 8, 41};
  struct Case {
    PageShown shown;
    ProgressJob job;
    const char* head;
  } cases[] = {
      {page2, photojob(2, 4), "page 2, 3/8, 41 so far"},
      {page2, photojob(3, 1), "page 3's photo 1, 41 so far"},  // asked ahead
      {page2, listjob(2), "page 2's list, 41 so far"},
      {page2, listjob(3), "page 3's list, 41 so far"},
      {page2, snapshotjob(2), "page 2's snapshot, 41 so far"},
      {{1, 0, 0, 0}, listjob(1), "page 1's list, 0 so far"},
      {{4, 0, 0, 12}, photojob(4, 1), "page 4, 12 so far"},  // its photos not yet told
      {page2, photojob(2, 0), ""},                           // no photo: not named
      {page2, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headtext(c.shown, c.job), c.head)
        << static_cast<int>(c.job.kind) << " " << c.job.page << " " << c.job.place;
  }
}

TEST(Progress, ALineOfSeveralBodiesTellsThePageShownFromTheNext) {
  ProgressClock::time_point now = ProgressClock::time_point{} + std::chrono::seconds(100);
  auto ago = [&](int ms) { return now - milliseconds(ms); };
  BodyState waiting{photojob(1, 7), 0, -1, ago(2000), ago(2000)};
  BodyState arriving{photojob(1, 5), 95027, 300032, ago(9000), ago(100)};
  BodyState stalled{photojob(1, 8), 4096, 300032, ago(9000), ago(5200)};
  BodyState chunked{photojob(1, 6), 95027, -1, ago(9000), ago(2999)};  // not quite stalled
  BodyState ahead1{photojob(2, 1), 20000, 200000, ago(3000), ago(50)};
  BodyState ahead2{photojob(2, 2), 0, -1, ago(1500), ago(1500)};
  BodyState list{listjob(2), 30000, 120000, ago(2000), ago(10)};
  BodyState snapshot{snapshotjob(1), 0, -1, ago(1200), ago(1200)};
  BodyState later{photojob(1, 9), 100, -1, ago(4000), ago(3500)};
  const PageShown page1{1, 4, 20, 4};
  struct Case {
    double rate;
    std::vector<BodyState> inflight;
    int quiet;  // ms since the run's last byte
    std::string text;
  } cases[] = {
      {1.25 * 1048576, {}, 0, "page 1, 4/20, 4 so far: 1.2 MiB/s"},
      // One body: its own line.
      {0, {waiting}, 2000, "page 1, 4/20, 4 so far: waiting 2 s"},
      {25600, {arriving}, 100, "page 1, 4/20, 4 so far: 92.8 KiB of 293.0 KiB, 31%, 25.0 KiB/s, 8 s left"},
      {0, {stalled}, 5200, "page 1, 4/20, 4 so far: stalled 5 s, 4.0 KiB of 293.0 KiB, 1%, 0 B/s"},
      {25600, {ahead1}, 50, "page 2's photo 1, 4 so far: 19.5 KiB of 195.3 KiB, 10%, 25.0 KiB/s, 7 s left"},
      {25600, {list}, 10, "page 2's list, 4 so far: 29.3 KiB of 117.2 KiB, 25%, 25.0 KiB/s, 4 s left"},
      // Several: the page shown's in list order, then the next page's as its own.
      {25600,
       {stalled, waiting, ahead2, arriving, chunked, ahead1},
       100,
       "page 1, 4/20, 4 so far: 25.0 KiB/s; photos 5 at 31%, 6 at 92.8 KiB, 7 waiting, 8 stalled 5 s; "
       "page 2's photos 1 at 10%, 2 waiting"},
      {25600,
       {list, snapshot},
       10,
       "page 1, 4/20, 4 so far: 25.0 KiB/s; snapshot waiting; page 2's list at 25%"},
      // Nothing for a while: the stall, or the wait, first.
      {0,
       {stalled, later},
       3500,
       "page 1, 4/20, 4 so far: stalled 3 s, 0 B/s; photos 8 stalled 5 s, 9 stalled 3 s"},
      {0,
       {waiting, ahead2},
       1500,
       "page 1, 4/20, 4 so far: waiting 2 s, 0 B/s; photo 7 waiting; page 2's photo 2 waiting"},
  };
  for (const Case& c : cases) EXPECT_EQ(pagetext(page1, c.rate, c.inflight, ago(c.quiet), now), c.text);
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

// Two photos in flight at once and a body the line does not name: the
// run's line counts the bytes of all three for the run's rate, shows each
// photo's state until its body ends, and begins with how far the run is,
// as the walk last told it.
TEST(Progress, TheRunsLineCountsEveryBodyInFlight) {
  ProgressClock::time_point start = ProgressClock::now();
  RunBodies bodies;
  bodies.showpage({3, 0, 2, 10});
  Kept first, second, third;
  LastLine console;
  EXPECT_EQ(bodies.pageline(start), "");
  {
    ProgressReader one(&first, &console, photojob(3, 1), &bodies);
    ProgressReader two(&second, &console, photojob(3, 2), &bodies);
    ProgressReader unnamed(&third, &console, {}, &bodies);
    ASSERT_TRUE(one.begin(answerwith({{"Content-Length", "2097152"}})));
    ASSERT_TRUE(one.take(std::string(1 << 20, 'x')));
    EXPECT_EQ(bodies.pageline(ProgressClock::now()), "") << "none asked for a second yet";
    ASSERT_TRUE(two.take(std::string(1 << 20, 'y')));
    ASSERT_TRUE(unnamed.take("z"));
    EXPECT_EQ(bodies.bytes(), (2 << 20) + 1);
    bodies.showpage({3, 1, 2, 11});
    EXPECT_EQ(bodies.pageline(start + std::chrono::seconds(2)),
              "page 3, 1/2, 11 so far: 1.0 MiB/s; photos 1 at 50%, 2 at 1.0 MiB");
  }
  EXPECT_EQ(bodies.pageline(start + std::chrono::seconds(3)), "") << "no body in flight";
}

}  // namespace
