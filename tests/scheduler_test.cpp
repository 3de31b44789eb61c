// A page's photos fetched several at once: the transcript, the files and
// the count are those of one at a time, whatever finishes first.
#include "scheduler.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "harvest.h"
#include "tests/fake_services.h"

namespace {

const std::string listurl = "http://api.framvik.example/2/users/show.json?username=u&page=1";
const std::string xmlurl = "http://api.framvik.example/2/users/show.xml?username=u&page=1&dammy=/1.xml";
std::string photourl(int id) {
  return "http://img.framvik.example/photos/large/" + std::to_string(id) + ".jpg";
}
FakeAnswer truncated() {
  FakeAnswer a = withstatus(200, "half a pho");
  a.readerror = "read " + photourl(5) + ": unexpected EOF";
  return a;
}

// What a run of the page left: its lines, its count, and every file.
struct Outcome {
  std::string transcript;
  int count;
  std::map<std::string, std::string> files;
  std::vector<std::string> requests;
};

class Queue : public FakeServicesTest {
 protected:
  Outcome runpage(int jobs) {
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    writefile("u/6.jpg", "present before");
    freshfakes();
    usefiles(nullptr);
    std::string list;
    for (int id = 1; id <= 8; ++id) list += record(id);
    list += record(1) + record(9, "mp4") + record(10) + record(11);
    server.answer(listurl, {withstatus(200, "[" + list + "]")});
    server.answer(photourl(1), {slow("one", 30)});
    server.answer(photourl(2), {withstatus(404)});
    server.answer(photourl(3), {refused(), withstatus(200, "three")});
    server.answer(photourl(4), {withstatus(200, "an Error page")});
    server.answer(photourl(5), {truncated()});
    server.answer(photourl(7), {slow("seven", 10)});
    server.answer(photourl(8), {slow("eight, slow", 200)});
    server.answer(photourl(10), {withstatus(200, "ten")});
    server.answer(photourl(11), {slow("eleven", 5)});
    server.answer(xmlurl, {withstatus(200, "<page/>")});
    Outcome got;
    got.count = savedata("u", 1, jobs);
    closerun();
    got.transcript = screen.text();
    for (const auto& entry : std::filesystem::directory_iterator("u"))
      got.files[entry.path().filename().string()] = readfile(entry.path().string());
    got.requests = server.requests;
    std::sort(got.requests.begin(), got.requests.end());
    EXPECT_LE(server.mostatonce, jobs) << "never more requests at once than jobs";
    return got;
  }
};

TEST_F(Queue, SeveralAtOnceShowAndStoreWhatOneAtATimeDoes) {
  Outcome one = runpage(1);
  EXPECT_EQ(one.count, 8);  // 1, 3, 6, 7, 8, the second 1, 10, 11
  EXPECT_NE(one.transcript.find("sleep 10s\nsleep 10s\nGet " + photourl(2) + ": the server answered 404\n"),
            std::string::npos);
  for (int jobs : {4, 8}) {
    SCOPED_TRACE(jobs);
    Outcome many = runpage(jobs);
    EXPECT_EQ(many.transcript, one.transcript);
    EXPECT_EQ(many.count, one.count);
    EXPECT_EQ(many.files, one.files);
    EXPECT_EQ(many.requests, one.requests) << "the same requests, a photo listed twice fetched once";
    EXPECT_EQ(waits.seconds(), std::vector<int>(3, 10)) << "each photo its own pauses";
  }
}

// An answer that says the service is busy halves the photos in flight for
// the rest of the run, down to one.
TEST_F(Queue, ABusyAnswerHalvesThePhotosInFlight) {
  std::filesystem::create_directory("u");
  std::string list;
  for (int id = 1; id <= 24; ++id) list += record(id);
  server.answer(listurl, {withstatus(503, "[" + list + "]")});  // the list itself, three times
  server.fallback = slow("photo", 20);
  server.answer(xmlurl, {withstatus(200, "<page/>")});
  EXPECT_EQ(savedata("u", 1, 8), 24);
  EXPECT_EQ(server.busy, 3);
  EXPECT_EQ(server.mostatonce, 1) << "8 halved three times";
}

// Photos lost on their way to the disk: their lines in list order, as one
// at a time prints them, though later ones were answered sooner; and a
// page left with no photo takes no snapshot, the earlier one kept.
TEST_F(Queue, PhotosLostOnTheWayAreReportedInListOrderAndTakeNoSnapshot) {
  std::string one;
  for (int jobs : {1, 4, 8}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all("u");
    std::filesystem::create_directory("u");
    writefile("u/1.xml", "earlier snapshot");
    freshfakes();
    usefiles(losing(".jpg"));
    std::string list;
    for (int id = 1; id <= 8; ++id) {
      list += record(id);
      server.answer(photourl(id), {slow("photo", (9 - id) * 15)});
    }
    server.answer(listurl, {withstatus(200, "[" + list + "]")});
    server.answer(xmlurl, {withstatus(200, "<page/>")});
    EXPECT_EQ(savedata("u", 1, jobs), 0);
    closerun();
    EXPECT_EQ(readfile("u/1.xml"), "earlier snapshot");
    EXPECT_EQ(std::count(server.requests.begin(), server.requests.end(), xmlurl), 0);
    if (jobs == 1) {
      one = screen.text();
      std::string lost;
      for (int id = 1; id <= 8; ++id) lost += "sync ./u/" + std::to_string(id) + ".jpg: ";
      std::string said;
      for (size_t at = one.find("sync "); at != std::string::npos; at = one.find("sync ", at + 1))
        said += one.substr(at, one.find(": ", at) + 2 - at);
      EXPECT_EQ(said, lost);
      EXPECT_EQ(one.find("save xml..."), std::string::npos);
    } else {
      EXPECT_EQ(screen.text(), one);
    }
  }
}

// Lines of refused records are shown as they come at any number of jobs:
// a page of any length holds a bounded number of them.
TEST_F(Queue, RefusedRecordsLinesAreShownAsTheyCome) {
  std::filesystem::create_directory("u");
  constexpr int lines = 5000;
  Scheduler photos("./u/", 4);
  photos.showpage(1);
  for (int i = 0; i < lines; ++i) photos.say("[ERROR] id=" + std::to_string(i) + " , type=mp4\n");
  std::string shown = screen.text();
  EXPECT_GE(std::count(shown.begin(), shown.end(), '\n'), lines - 16 * 4) << "held, not shown";
  EXPECT_EQ(photos.waitall().settle({}), 0);
  shown = screen.text();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), lines);
}

}  // namespace
