#include "harvest.h"

#include <filesystem>
#include <new>
#include <tuple>

#include "tests/fake_services.h"

namespace {

std::string photourl(const std::string& name) { return "http://img.framvik.example/photos/large/" + name; }

// A body holding `n` accepted jpg records, ids 1..n.
std::string manyrecords(int n) {
  std::string body = "{\"photos\":[";
  for (int i = 1; i <= n; ++i)
    body += R"({"id":")" + std::to_string(i) + R"(","short_id":"s","type":"jpg"},)";
  return body + "]}";
}

class Harvest : public FakeServicesTest {
 protected:
  void SetUp() override {
    FakeServicesTest::SetUp();
    std::filesystem::create_directory("u");
    server.fallback = withstatus(200, "photo bytes");
  }
};

// One row: a list body, the lines its records give and the page's count.
struct BodyCase {
  std::string name;
  std::string body;
  std::string lines;  // what follows "get json...", the snapshot's line included
  int count;
};

TEST_F(Harvest, CutsRecordsOutOfTheBody) {
  const std::string p7 = photourl("7.jpg");
  const BodyCase cases[] = {
      {"no record", R"({"photos":[]})", "", 0},
      {"an error text", "Internal Server Error", "", 0},
      {"one photo", R"({"id":"7","short_id":"a","type":"jpg"})", "00 " + p7 + "\nsave xml...\n", 1},
      {"any depth, any member after the head",
       R"({"user":{"photos":[{"id":"8","short_id":"b","w":1,"type":"png"},{"id":"9","short_id":"c","type":"gif"}]}})",
       "00 " + photourl("8.png") + "\n01 " + photourl("9.gif") + "\nsave xml...\n", 2},
      {"refused types keep their text",
       R"([{"id":"1","short_id":"a","type":"jpeg"},{"id":"2","short_id":"a","type":"JPG"},{"id":"3","short_id":"a","type":"mp4"}])",
       "00 [ERROR] id=1 , type=jpeg\n01 [ERROR] id=2 , type=JPG\n02 [ERROR] id=3 , type=mp4\n", 0},
      {"type only behind a nested object", R"({"id":"4","short_id":"a","user":{"n":1},"type":"jpg"})",
       "00 [ERROR] id=4 , type=\n", 0},
      {"no type member", R"({"id":"5","short_id":"a"})", "00 [ERROR] id=5 , type=\n", 0},
      {"not records: bare id, blanks in the head, another second member",
       R"([{"id":6,"short_id":"a","type":"jpg"},{"id": "6","short_id":"a","type":"jpg"},{"id":"6","sid":"a","type":"jpg"}])",
       "", 0},
      {"a record never spans lines", "{\"id\":\"6\",\"short_id\":\"a\",\n\"type\":\"jpg\"}", "", 0},
      {"leading zeros stay", R"({"id":"007","short_id":"a","type":"jpg"})",
       "00 " + photourl("007.jpg") + "\nsave xml...\n", 1},
      {"the same record twice counts twice",
       R"([{"id":"7","short_id":"a","type":"jpg"},{"id":"7","short_id":"a","type":"jpg"}])",
       "00 " + p7 + "\n01 " + p7 + "\nsave xml...\n", 2},
      {"any bytes inside a record",
       std::string("{\"id\":\"7\",\"short_id\":\"\xff\0\x80\",\"type\":\"jpg\"}", 40),
       "00 " + p7 + "\nsave xml...\n", 1},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    screen.clear();
    server.answer(jsonurl(1), {withstatus(200, c.body)});
    EXPECT_EQ(savedata("u", 1), c.count);
    closerun();  // the snapshot too, before its folder goes
    EXPECT_EQ(screen.text(), "get json...\n" + c.lines);
  }
}

TEST_F(Harvest, PositionsHaveAtLeastTwoDigitsAndRestartEachPage) {
  server.answer(jsonurl(1), {withstatus(200, manyrecords(101))});
  server.answer(jsonurl(2), {withstatus(200, manyrecords(1))});
  EXPECT_EQ(savedata("u", 1), 101);
  EXPECT_NE(screen.text().find("\n09 " + photourl("10.jpg") + "\n"), std::string::npos);
  EXPECT_NE(screen.text().find("\n100 " + photourl("101.jpg") + "\n"), std::string::npos);
  screen.clear();
  EXPECT_EQ(savedata("u", 2), 1);
  EXPECT_EQ(screen.text(), "get json...\n00 " + photourl("1.jpg") + "\nsave xml...\n");
}

TEST_F(Harvest, AFailedListFetchEndsThePage) {
  server.answer(jsonurl(3), {refused()});
  EXPECT_EQ(savedata("u", 3), 0);
  EXPECT_EQ(screen.text(), "get json...\nsleep 10s\nsleep 10s\n[ERROR] json not not foundGet " + jsonurl(3) +
                               ": connection refused\n");
  EXPECT_EQ(server.requests, std::vector<std::string>(3, jsonurl(3)));
}

TEST_F(Harvest, ScansTheListWhateverItsLastStatusOrARead) {
  FakeAnswer broken = withstatus(503, R"({"id":"7","short_id":"a","type":"jpg"},{"id":"8","sh)");
  broken.readerror = "unexpected EOF";
  server.answer(jsonurl(1), {withstatus(503), withstatus(503), broken});
  EXPECT_EQ(savedata("u", 1), 1);
  EXPECT_EQ(screen.text(), "get json...\nsleep 10s\nsleep 10s\n00 " + photourl("7.jpg") + "\nsave xml...\n");
}

TEST_F(Harvest, CountsOnlyPhotosThatStand) {
  server.answer(jsonurl(1), {withstatus(200, manyrecords(3))});
  server.answer(photourl("2.jpg"), {withstatus(200, "Error")});
  writefile("u/3.jpg", "from an earlier run");
  EXPECT_EQ(savedata("u", 1), 2);
  EXPECT_EQ(readfile("u/1.jpg"), "photo bytes");
  EXPECT_FALSE(std::filesystem::exists("u/2.jpg"));
  EXPECT_EQ(readfile("u/3.jpg"), "from an earlier run");
  EXPECT_EQ(server.requests,
            (std::vector<std::string>{jsonurl(1), photourl("1.jpg"), photourl("2.jpg"), xmlurl(1)}));
}

// Files whose look-up of a photo's path throws, as an allocation that
// fails somewhere in a page's work would.
class ThrowsAtPhotos : public FaultyFiles {
 public:
  Presence presence(const std::string& path) override {
    if (path.find(".xml") == std::string::npos) throw std::bad_alloc();
    return FaultyFiles::presence(path);
  }
};

TEST_F(Harvest, AnExceptionEndsThePageWithOneLine) {
  ThrowsAtPhotos throwing;
  ScopedServices installed({.files = &throwing});
  server.answer(jsonurl(1), {withstatus(200, manyrecords(2))});
  EXPECT_EQ(savedata("u", 1), 0);
  EXPECT_EQ(screen.text(),
            "get json...\n00 " + photourl("1.jpg") + "\n[ERROR] page 1 not finished: out of memory\n");
  EXPECT_EQ(server.requests, std::vector<std::string>{jsonurl(1)});
}

// A page whose list holds records and none of them a photo is no end of
// the list; every other page that counts 0 is.
TEST_F(Harvest, TellsAPageWithRecordsButNoPhoto) {
  const std::string video = R"({"id":"1","short_id":"s","type":"mp4"})";
  const std::string photo = R"({"id":"2","short_id":"s","type":"jpg"})";
  const std::tuple<const char*, FakeAnswer, bool> cases[] = {
      {"videos only", withstatus(200, video + video), true},
      {"a video, then a photo", withstatus(200, video + photo), false},
      {"an empty list", withstatus(200, R"({"photos":[]})"), false},
      {"a list that cannot be had", refused(), false},
  };
  for (const auto& [name, list, nophoto] : cases) {
    SCOPED_TRACE(name);
    server.answer(jsonurl(1), {list});
    bool told = !nophoto;
    savedata("u", 1, 1, &told);
    EXPECT_EQ(told, nophoto);
  }
}

class Snapshot : public Harvest {};

TEST_F(Snapshot, IsFetchedAnewForAProductivePage) {
  writefile("u/12.xml", "<old/>");
  server.answer(jsonurl(12), {withstatus(200, manyrecords(5))});
  server.answer(xmlurl(12), {withstatus(200, "<new/>")});
  EXPECT_EQ(savedata("u", 12), 5);
  EXPECT_EQ(server.requests.back(), xmlurl(12));
  EXPECT_TRUE(files().pathexists(exportdir("u") + "12.xml"))
      << "present while it waits for the next page's photos";
  closerun();
  EXPECT_EQ(readfile("u/12.xml"), "<new/>");
  EXPECT_FALSE(std::filesystem::exists("u/12.xml.old"));
}

TEST_F(Snapshot, IsLeftAloneByAPageThatGotNothing) {
  writefile("u/1.xml", "<old/>");
  server.answer(jsonurl(1), {withstatus(200, R"({"id":"1","short_id":"a","type":"mp4"})")});
  EXPECT_EQ(savedata("u", 1), 0);
  EXPECT_EQ(server.requests, std::vector<std::string>{jsonurl(1)});
  EXPECT_EQ(readfile("u/1.xml"), "<old/>");
}

#ifndef _WIN32
// A photo is counted once it is on the disk: the photos of a window that
// could not be put there are reported before the page ends and taken off
// its count; a snapshot that could not is reported (before the closing
// block: it goes to the disk with the next page's photos) and the earlier
// copy kept. (On Windows each file is on the disk when kept: nothing waits.)
TEST_F(Harvest, APhotoLostOnTheWayToTheDiskIsReportedAndNotCounted) {
  const std::string p = "http://img.framvik.example/photos/large/", u = exportdir("u");
  const std::string photos = "00 " + p + "1.jpg\n01 " + p + "2.jpg\n02 " + p + "3.jpg\n";
  const std::string io = ": Input/output error\n";
  // The photos share one sync; when it fails, each one's own sync tells
  // which the disk lost. A page whose every photo is lost yields nothing,
  // and takes no snapshot.
  const std::tuple<const char*, const char*, std::string, int> cases[] = {
      {"a photo", "2.jpg", photos + "sync " + u + "2.jpg" + io + "save xml...\n", 2},
      {"every photo", ".jpg",
       photos + "sync " + u + "1.jpg" + io + "sync " + u + "2.jpg" + io + "sync " + u + "3.jpg" + io, 0},
      {"the snapshot", "1.xml", photos + "save xml...\n" + "sync " + u + "1.xml" + io, 3},
  };
  for (const auto& [name, lose, lines, count] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    writefile("u/1.xml", "<old/>");
    screen.clear();
    server.requests.clear();
    usefiles(losing(lose));
    server.answer(jsonurl(1), {withstatus(200, manyrecords(3))});
    server.answer(xmlurl(1), {withstatus(200, "<new/>")});
    EXPECT_EQ(savedata("u", 1), count);
    closerun();
    EXPECT_EQ(screen.text(), "get json...\n" + lines);
    for (int photo = 1; photo <= 3; ++photo) {
      std::string path = "u/" + std::to_string(photo) + ".jpg";
      EXPECT_EQ(std::filesystem::exists(path), !path.ends_with(lose)) << path;
    }
    bool snapshot = count != 0, kept = snapshot && std::string(lose) != "1.xml";
    EXPECT_EQ(readfile("u/1.xml"), kept ? "<new/>" : "<old/>");
    EXPECT_FALSE(std::filesystem::exists("u/1.xml.old"));
    EXPECT_EQ(std::count(server.requests.begin(), server.requests.end(), xmlurl(1)), snapshot ? 1 : 0);
  }
}

// A page counts what reached the disk, never less than 0: a snapshot lost
// takes nothing off it (it is fetched once the page's photos are on the
// disk, so it never shares their sync); a photo lost behind a second
// record of it takes both answers away, and the page then takes no
// snapshot.
TEST_F(Harvest, APageCountsWhatReachedTheDiskAndNoLess) {
  const std::string u = exportdir("u"), big(32 << 20, 'p');
  const std::string one = R"({"id":"1","short_id":"s","type":"jpg"})";
  const std::tuple<const char*, std::string, std::string, const char*, int, std::string> cases[] = {
      {"the snapshot of a one-photo page", one, big, "1.xml", 1, "sync " + u + "1.xml"},
      {"a photo listed twice", one + one, "photo bytes", "1.jpg", 0, "sync " + u + "1.jpg"},
  };
  for (const auto& [name, body, photo, lose, count, lostline] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    freshfakes();
    usefiles(losing(lose));
    server.answer(jsonurl(1), {withstatus(200, body)});
    server.answer(photourl("1.jpg"), {withstatus(200, photo)});
    server.answer(xmlurl(1), {withstatus(200, "<new/>")});
    int got = savedata("u", 1);
    closerun();
    EXPECT_NE(screen.text().find(lostline + ": Input/output error\n"), std::string::npos) << screen.text();
    EXPECT_EQ(got, std::filesystem::exists("u/1.jpg") ? 1 : 0) << "the photo on the disk, and nothing else";
    EXPECT_EQ(got, count);
    std::vector<std::string> requests{jsonurl(1), photourl("1.jpg")};
    if (count != 0) requests.push_back(xmlurl(1));
    EXPECT_EQ(server.requests, requests) << "no second request of a photo";
  }
}
#endif

// A fresh fetch that fails keeps the earlier copy instead of losing it.
TEST_F(Snapshot, KeepsTheEarlierCopyWhenTheFreshOneFails) {
  const std::tuple<const char*, std::vector<FakeAnswer>, std::string> cases[] = {
      {"the fetch fails", {refused()}, "Get " + xmlurl(1) + ": connection refused\n"},
      {"the fresh copy holds Error", {withstatus(200, "<Error/>")}, "save xml...\n"},
      {"the fresh one is answered 404",
       {withstatus(404, "<title>404</title>")},
       "Get " + xmlurl(1) + ": the server answered 404\n"},
  };
  for (const auto& [name, answers, lastline] : cases) {
    SCOPED_TRACE(name);
    writefile("u/1.xml", "<old/>");
    screen.clear();
    server.answer(jsonurl(1), {withstatus(200, manyrecords(1))});
    server.answer(xmlurl(1), answers);
    EXPECT_EQ(savedata("u", 1), 1);
    EXPECT_EQ(readfile("u/1.xml"), "<old/>");
    EXPECT_FALSE(std::filesystem::exists("u/1.xml.old"));
    EXPECT_EQ(screen.text().substr(screen.text().size() - std::min(screen.text().size(), lastline.size())),
              lastline);
  }
}

// Only a regular file is set aside. A directory at the snapshot's path
// cannot be deleted, so the path stands and no XML is requested.
TEST_F(Snapshot, LeavesADirectoryAtItsPathAlone) {
  std::filesystem::create_directories("u/1.xml/inner");
  server.answer(jsonurl(1), {withstatus(200, manyrecords(1))});
  server.answer(xmlurl(1), {withstatus(200, "<new/>")});
  EXPECT_EQ(savedata("u", 1), 1);
  EXPECT_EQ(server.requests, (std::vector<std::string>{jsonurl(1), photourl("1.jpg")}));
  EXPECT_TRUE(std::filesystem::is_directory("u/1.xml/inner"));
  EXPECT_FALSE(std::filesystem::exists("u/1.xml.old"));
}

TEST_F(Snapshot, TakesBackACopySetAsideByAnInterruptedRun) {
  writefile("u/1.xml.old", "<old/>");
  server.answer(jsonurl(1), {withstatus(200, manyrecords(1))});
  server.answer(xmlurl(1), {refused()});
  EXPECT_EQ(savedata("u", 1), 1);
  EXPECT_EQ(readfile("u/1.xml"), "<old/>");
}

}  // namespace
