// An update walk over the fake service, at -j 1, 4 and 8: it stops after
// the page that holds the frontier, asks for no list past it (not even
// ahead), and its record moves only when every photo it walked is on the
// disk; the pages it walks are walked as a full walk walks them.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fetch.h"
#include "frontier.h"
#include "harvest.h"
#include "tests/fake_services.h"
#include "updaterecord.h"

namespace {

std::string photourl(int id) {
  return "http://img.framvik.example/photos/large/" + std::to_string(id) + ".jpg";
}

constexpr int perpage = 5;

// The account's photos, newest first, `perpage` to a list page, then an
// empty page; each photo answered a little late, later ones sooner, so
// that at -j N a page is sure early and its last photos are in flight
// while the next page could be asked for.
void account(FakeHttp& server, const std::vector<int>& ids) {
  size_t pages = (ids.size() + perpage - 1) / perpage;
  for (size_t p = 0; p <= pages; ++p) {
    std::string list;
    for (size_t i = p * perpage; i < ids.size() && i < (p + 1) * perpage; ++i) {
      list += record(ids[i]);
      server.answer(photourl(ids[i]), {slow("photo " + std::to_string(ids[i]), 5 * (perpage - i % perpage))});
    }
    int page = static_cast<int>(p) + 1;
    server.answer(jsonurl(page), {withstatus(200, "[" + list + "]")});
    server.answer(xmlurl(page), {slow("<page " + std::to_string(page) + "/>", 10)});
  }
}

std::vector<int> newestfirst(int from, int to) {
  std::vector<int> ids;
  for (int id = to; id >= from; --id) ids.push_back(id);
  return ids;
}

struct Walked {
  std::string transcript;
  std::multiset<std::string> requests;
  std::string record;  // "" when there is none
};

class UpdateWalk : public FakeServicesTest {
 protected:
  // The tool's page loop with --update at -j `jobs`, then its record.
  Walked update(int jobs) {
    screen.clear();
    server.requests.clear();
    std::string complaint;
    Frontier frontier(readrecord("./u/", &complaint), 999);
    EXPECT_EQ(complaint, "");
    {
      Walk walk("u", jobs, true, 999);
      walk.follow(&frontier);
      for (int i = 1; i <= 999; ++i) {
        screen.print("=== page " + std::to_string(i) + " START ===\n");
        bool nophoto = false;
        int r = walk.savedata(i, &nophoto);
        screen.print("=== page " + std::to_string(i) + " END gets = " + std::to_string(r) + " ===\n");
        frontier.ended(i, r);
        if (r == 0 && !nophoto) break;
        if (frontier.holds(i)) {
          screen.print(Frontier::stopline(i));
          break;
        }
      }
    }
    std::string moveto = closefiles() ? frontier.moveto() : "";
    if (!moveto.empty()) {
      EXPECT_TRUE(writerecord("./u/", moveto, &complaint)) << complaint;
    }
    std::string record = readrecord("./u/", &complaint);
    EXPECT_EQ(complaint, "");
    return {screen.text(), {server.requests.begin(), server.requests.end()}, record};
  }

  void SetUp() override {
    FakeServicesTest::SetUp();
    std::filesystem::create_directory("u");
  }
};

TEST_F(UpdateWalk, StopsAfterTheFrontiersPageAndAsksForNothingPastIt) {
  for (int jobs : {1, 4, 8}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    freshfakes();
    account(server, newestfirst(1, 12));
    Walked first = update(jobs);
    EXPECT_EQ(first.record, "12") << "a full walk, complete: the record is written";
    EXPECT_EQ(first.requests.count(jsonurl(4)), 1u) << "to the empty page";
    EXPECT_EQ(first.transcript.find("=== update:"), std::string::npos);

    Walked nothing = update(jobs);
    EXPECT_EQ(nothing.requests, (std::multiset<std::string>{jsonurl(1), xmlurl(1)})) << "page 1 alone";
    EXPECT_EQ(nothing.record, "12");
    EXPECT_NE(nothing.transcript.find("=== page 1 END gets = 5 ===\n" + Frontier::stopline(1)),
              std::string::npos)
        << nothing.transcript;

    // Seven posted: the frontier, 12, is the third record of page 2 now.
    freshfakes();
    account(server, newestfirst(1, 19));
    Walked posted = update(jobs);
    std::multiset<std::string> expected{jsonurl(1), xmlurl(1), jsonurl(2), xmlurl(2)};
    for (int id = 13; id <= 19; ++id) expected.insert(photourl(id));
    EXPECT_EQ(posted.requests, expected) << "the new photos, and no list of page 3";
    EXPECT_EQ(posted.record, "19");
    EXPECT_NE(posted.transcript.find("=== page 2 END gets = 5 ===\n" + Frontier::stopline(2)),
              std::string::npos)
        << posted.transcript;
  }
}

// The pages an update walks give the lines, the files and the requests a
// full walk gives them; and a photo that fails keeps the record where it
// was, so that the next update fetches it.
TEST_F(UpdateWalk, AFailedPhotoKeepsTheRecordAndTheNextUpdateFetchesIt) {
  for (int jobs : {1, 4, 8}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    freshfakes();
    account(server, newestfirst(1, 8));
    EXPECT_EQ(update(jobs).record, "8");
    freshfakes();
    account(server, newestfirst(1, 14));
    server.answer(photourl(10), {withstatus(404)});
    Walked failed = update(jobs);
    EXPECT_EQ(failed.record, "8") << "a photo above the frontier is missing";
    EXPECT_EQ(failed.requests.count(jsonurl(3)), 0u);
    EXPECT_EQ(failed.requests.count(photourl(10)), 3u);
    EXPECT_NE(failed.transcript.find("=== page 1 END gets = 4 ===\n"), std::string::npos)
        << failed.transcript;
    account(server, newestfirst(1, 14));
    Walked again = update(jobs);
    EXPECT_EQ(again.record, "14");
    std::multiset<std::string> expected{jsonurl(1), xmlurl(1), jsonurl(2), xmlurl(2), photourl(10)};
    EXPECT_EQ(again.requests, expected) << "the photo missing alone";
  }
}

}  // namespace
