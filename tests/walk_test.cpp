// The walk over a list's pages, several photos at once with the next page
// asked for ahead: the transcript, the files, the counts and the requests
// are those of one at a time, whatever the pages hold.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harvest.h"
#include "tests/fake_services.h"

namespace {

std::string photourl(int id, const char* type = "jpg") {
  return "http://img.framvik.example/photos/large/" + std::to_string(id) + "." + type;
}
// A list page of the photos `first` to `last`, each answered a little
// late (later ones sooner), and its snapshot.
void photopage(FakeHttp& server, int page, int first, int last) {
  std::string list;
  for (int id = first; id <= last; ++id) {
    list += record(id);
    server.answer(photourl(id), {slow("photo " + std::to_string(id), 5 * (last - id + 1))});
  }
  server.answer(jsonurl(page), {withstatus(200, "[" + list + "]")});
  server.answer(xmlurl(page), {slow("<page " + std::to_string(page) + "/>", 10)});
}

struct Walked {
  std::string transcript;
  std::map<std::string, std::string> files;
  std::multiset<std::string> requests;
};

struct Scenario {
  const char* name;
  int lastpage;
  std::function<void(FakeHttp&)> answers;
  SyncFault fault;
  // A page whose photos are all lost on the disk, after which -j N may
  // have asked ahead for its snapshot and the next page's list and photos.
  int lostpage = 0;
  std::set<std::string> ahead = {};
};

class WalkAhead : public FakeServicesTest {
 protected:
  // The page loop of the tool, at -j `jobs`.
  Walked walk(const Scenario& s, int jobs) {
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    freshfakes();
    usefiles(s.fault);
    s.answers(server);
    {
      Walk pages("u", jobs, true, s.lastpage);
      for (int i = 1; i <= s.lastpage; ++i) {
        screen.print("=== page " + std::to_string(i) + " START ===\n");
        bool nophoto = false;
        int r = pages.savedata(i, &nophoto);
        screen.print("=== page " + std::to_string(i) + " END gets = " + std::to_string(r) + " ===\n");
        if (r == 0 && !nophoto) break;
      }
    }
    closerun();
    Walked got{screen.text(), {}, {server.requests.begin(), server.requests.end()}};
    for (const auto& entry : std::filesystem::directory_iterator("u"))
      got.files[entry.path().filename().string()] = readfile(entry.path().string());
    EXPECT_LE(server.mostatonce, jobs) << "never more requests at once than jobs";
    return got;
  }
};

TEST_F(WalkAhead, EveryJobsCountGivesWhatOneAtATimeGives) {
  const Scenario scenarios[] = {
      {"pages, one of videos alone in the middle, the last yielding nothing", 9,
       [](FakeHttp& server) {
         photopage(server, 1, 1, 6);
         server.answer(jsonurl(2), {withstatus(200, "[" + record(7, "mp4") + record(8, "mp4") + "]")});
         photopage(server, 3, 10, 14);
         server.answer(photourl(12), {withstatus(404)});
         photopage(server, 4, 20, 23);
         for (int id = 20; id <= 23; ++id) server.answer(photourl(id), {withstatus(200, "an Error")});
       },
       nullptr},
      {"a list page that cannot be had", 9,
       [](FakeHttp& server) {
         photopage(server, 1, 1, 5);
         server.answer(jsonurl(2), {refused()});
       },
       nullptr},
      {"the last page the walk may ask for", 2,
       [](FakeHttp& server) {
         photopage(server, 1, 1, 5);
         photopage(server, 2, 6, 9);
         photopage(server, 3, 10, 12);
       },
       nullptr},
      {"a disk that loses every photo of a page",
       9,
       [](FakeHttp& server) {
         photopage(server, 1, 1, 4);
         photopage(server, 2, 5, 8);
         photopage(server, 3, 9, 12);
       },
       losing("6.jpg"),
       2,
       {xmlurl(2), jsonurl(3), photourl(9), photourl(10), photourl(11), photourl(12)}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Walked one = walk(s, 1);
    EXPECT_EQ(one.requests.count(jsonurl(s.lastpage + 1)), 0u);
    for (int jobs : {4, 8}) {
      SCOPED_TRACE(jobs);
      Walked many = walk(s, jobs);
      EXPECT_EQ(many.transcript, one.transcript);
      EXPECT_EQ(many.files, one.files);
      std::multiset<std::string> extra;
      std::set_difference(many.requests.begin(), many.requests.end(), one.requests.begin(),
                          one.requests.end(), std::inserter(extra, extra.end()));
      EXPECT_TRUE(
          std::includes(many.requests.begin(), many.requests.end(), one.requests.begin(), one.requests.end()))
          << "every request of one at a time";
      for (const std::string& url : extra)
        EXPECT_EQ(s.ahead.count(url), 1u) << url << " beyond one at a time";
      EXPECT_EQ(many.requests.count(jsonurl(s.lastpage + 1)), 0u) << "no page past the last";
    }
  }
}

// A page that ends the walk drops what was asked for ahead, in whatever
// state each job of it is: waiting for a worker, in a transfer that would
// take half a minute, or done and waiting to keep its file. None of it
// shows or stays, and the walk does not wait for it.
TEST_F(WalkAhead, WorkDroppedAheadIsCutShortInEveryState) {
  std::filesystem::create_directory("u");
  usefiles(losing("1.jpg"));
  server.answer(jsonurl(1), {withstatus(200, "[" + record(1) + "]")});
  server.answer(photourl(1), {slow("photo 1", 300)});  // lost on the disk: page 1 yields 0
  std::string list;
  for (int id = 2; id <= 12; ++id) {
    list += record(id);
    server.answer(photourl(id), {id % 2 ? slow("photo", 30000) : withstatus(200, "photo")});
  }
  server.answer(jsonurl(2), {withstatus(200, "[" + list + "]")});
  server.answer(xmlurl(1), {withstatus(200, "<page/>")});
  auto started = std::chrono::steady_clock::now();
  int got = -1;
  {
    Walk pages("u", 4, true, 9);
    got = pages.savedata(1, nullptr);
  }
  closerun();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "waited for dropped work";
  EXPECT_EQ(got, 0);
  EXPECT_EQ(screen.text(), "get json...\n00 " + photourl(1) + "\nsync ./u/1.jpg: Input/output error\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("u")) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << "nothing of page 2 kept";
  EXPECT_EQ(std::count(server.requests.begin(), server.requests.end(), jsonurl(3)), 0);
}

}  // namespace
