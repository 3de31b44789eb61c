/*
 * Checks how a photo URL becomes a file on the disk: the name cut from the URL, the download with
 * its retries, and the search for "Error" in the body. The SaveImage tests queue answers on the
 * fake server, call saveimage through stored, and then compare the requests, the pauses, the
 * transcript and the folder "d". That folder is made by each test itself, inside the fixture's
 * temporary directory. The name and search tests need no services and run from plain tables.
 */
#include "fetch.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "tests/fake_services.h"

namespace {

// The name cut from it is "42.jpg", so with the folder "./d/" the messages name "./d/42.jpg" and
// the tests look at "d/42.jpg".
const std::string photo = "http://img.framvik.example/photos/large/42.jpg";

// What a page counts for one photo: saveimage's answer, less the photo
// when it could not be put on the disk under its name.
int stored(const std::string& url, const std::string& dir) {
  // The order matters: saveimage may count a photo that is still on its way, and lostonway then
  // tells whether it got there. The tests look into the folder only after both calls.
  int got = saveimage(url, dir);
  return lostonway().empty() ? got : 0;
}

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
  // The fifth row shows the line feed rule: the text has a later slash in "c/d", yet the cut is
  // made at the one in "a/b", because only the text before the line feed is searched for it.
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
struct SaveCase {
  std::string name;
  std::vector<FakeAnswer> answers;
  // Also fixes the pauses expected: one of 10 seconds between two attempts, so one fewer than the
  // requests.
  size_t requests;
  std::string transcript;
  int result;
  // An empty string is a file of no bytes, which is a success and differs from no file.
  std::optional<std::string> file;  // none: no file
  const char* failwrites = "";      // writes to the file named so fail
};

// Both halves of the body arrive before the read fails, so a reader has already written bytes that
// must be dropped again.
FakeAnswer broken(std::string body) {
  FakeAnswer a = withstatus(200, std::move(body));
  a.readerror = "read " + photo + ": unexpected EOF";
  return a;
}

class SaveImage : public FakeServicesTest {};

// The fake hands a body on in two halves, so that a write and the body test
// see more than one piece.
TEST_F(SaveImage, FollowsTheRetryRuleAndTheBodyTest) {
  const std::string readerror = "read " + photo + ": unexpected EOF\n";
  const std::string writeerror = "write ./d/42.jpg: no space left on device\n";
  // The length is given because the text holds a NUL: without it the string would end after 4 of
  // its 6 bytes.
  const std::string binary("\x89PNG\0\x01", 6);
  FakeAnswer notfound = withstatus(404, "<title>404 Not Found</title>");
  // The reason is what the message shows behind the status; the title in the body is not used.
  notfound.reason = "Not Found";
  // A row with a single answer serves all three attempts, as the last answer repeats. The halves
  // decide the rows about failing writes: "an Error page" splits into "an Err" and "or page", so
  // the first write fails before the word is complete, while "Error page" splits into "Error" and
  // " page", so the word is found before anything is written and no write error is reported.
  const SaveCase cases[] = {
      {"200 at once", {withstatus(200, "A")}, 1, "", 1, "A"},
      {"refused, then 200", {refused(), withstatus(200, "B")}, 2, "sleep 10s\n", 1, "B"},
      {"503, 503, then 200",
       {withstatus(503), withstatus(503), withstatus(200, "C")},
       3,
       "sleep 10s\nsleep 10s\n",
       1,
       "C"},
      {"three transport errors",
       {refused()},
       3,
       "sleep 10s\nsleep 10s\nGet " + photo + ": connection refused\n",
       0,
       std::nullopt},
      {"201 is a failed attempt too", {withstatus(201, "x"), withstatus(200, "D")}, 2, "sleep 10s\n", 1, "D"},
      {"three 404s store nothing and say so",
       {notfound},
       3,
       "sleep 10s\nsleep 10s\nGet " + photo + ": the server answered 404 Not Found\n",
       0,
       std::nullopt},
      {"a status line without its text",
       {withstatus(503), withstatus(503), withstatus(500, "Error")},
       3,
       "sleep 10s\nsleep 10s\nGet " + photo + ": the server answered 500\n",
       0,
       std::nullopt},
      {"Error alone", {withstatus(200, "Error")}, 1, "", 0, std::nullopt},
      {"Error among image bytes", {withstatus(200, binary + "xxErrorxx" + binary)}, 1, "", 0, std::nullopt},
      {"error in lower case is written", {withstatus(200, "an error")}, 1, "", 1, "an error"},
      {"ERROR is written", {withstatus(200, "ERROR")}, 1, "", 1, "ERROR"},
      {"Erro r is written", {withstatus(200, "Erro r")}, 1, "", 1, "Erro r"},
      {"an empty body is an empty file", {withstatus(200, "")}, 1, "", 1, ""},
      // The body is written while it arrives and dropped at the first thing
      // that goes wrong, which alone is reported.
      {"the read fails", {broken("half a pho")}, 1, readerror, 0, std::nullopt},
      {"the write fails before the read would",
       {broken("half a pho")},
       1,
       writeerror,
       0,
       std::nullopt,
       "42.jpg"},
      {"the write fails before Error comes",
       {withstatus(200, "an Error page")},
       1,
       writeerror,
       0,
       std::nullopt,
       "42.jpg"},
      {"Error comes before the write fails",
       {withstatus(200, "Error page")},
       1,
       "",
       0,
       std::nullopt,
       "42.jpg"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A photo left by the row before would count as present and stop the request, so each row
    // starts with an empty folder.
    std::filesystem::remove_all("d");
    std::filesystem::create_directory("d");
    freshfakes();
    // A new disk has no faults switched on, so this must come before failwrites is set for the
    // row.
    usefiles(nullptr);
    server.answer(photo, c.answers);
    disk->failwrites = c.failwrites;
    EXPECT_EQ(stored(photo, "./d/"), c.result);
    EXPECT_EQ(server.requests.size(), c.requests);
    // Three requests expect {10, 10} and one request expects no pause. A row with 0 requests would
    // wrap the count around, so each row has at least one.
    EXPECT_EQ(waits.seconds(), std::vector<int>(c.requests - 1, 10));
    EXPECT_EQ(screen.text(), c.transcript);
    EXPECT_EQ(std::filesystem::exists("d/42.jpg"), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(readfile("d/42.jpg"), *c.file);
    }
    // Counts every entry in the folder, so a leftover under a temporary name fails the row even
    // when the photo itself is right.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("d"), {}), c.file ? 1 : 0)
        << "nothing is left behind, no temporary file either";
    // Only the answer that is used has its body read; replaced ones are dropped unread.
    EXPECT_LE(server.bodiesread, 1);
  }
}

TEST_F(SaveImage, AnythingStandingAtThePathCountsWithoutARequest) {
  // Three things stand in the way in turn: an empty file, a directory with a photo's name, and the
  // folder itself.
  std::filesystem::create_directories("d/42.jpg.dir");
  writefile("d/42.jpg", "");
  struct stat before {};
  ::stat("d/42.jpg", &before);
  EXPECT_EQ(stored(photo, "./d/"), 1);
  EXPECT_EQ(stored("http://img.framvik.example/photos/large/42.jpg.dir", "./d/"), 1);
  EXPECT_EQ(stored("http://img.framvik.example/photos/", "./d/"),
            1);  // the empty name: the directory itself
  EXPECT_TRUE(server.requests.empty());
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(readfile("d/42.jpg"), "");
  // Shows, with the unchanged content above, that the file standing there was not written again.
  EXPECT_EQ(mtimeof("d/42.jpg"), before.st_mtime);
}

// A failed write names the photo's final path, the one the user knows.
TEST_F(SaveImage, AMissingDirectoryIsAWriteErrorNamingTheFinalPath) {
  // With a plain file named "d", nothing can be opened below it, so the body has nowhere to go
  // although the server answers 200.
  writefile("d", "a plain file in the way");
  server.answer(photo, {withstatus(200, "photo")});
  EXPECT_EQ(stored(photo, "./d/"), 0);
  // One line: the operation, the path, the system's cause.
  const std::string head = "open ./d/42.jpg: ";
  EXPECT_EQ(screen.text().substr(0, head.size()), head);
  // The text after the head is the system's own, so the test asks only that there is some besides
  // the line feed.
  EXPECT_GT(screen.text().size(), head.size() + 1);
  // The first line feed is also the last character, which makes the message exactly one line.
  EXPECT_EQ(screen.text().find('\n'), screen.text().size() - 1);
}

TEST_F(SaveImage, ReplacesAPartialFileLeftByAKill) {
  std::filesystem::create_directory("d");
  // The leftover stands under the temporary name, not the final one, so it must not count as the
  // photo: the request is still made.
  writefile("d/42.jpg.part", "trunc");
  server.answer(photo, {withstatus(200, "the whole photo")});
  EXPECT_EQ(stored(photo, "./d/"), 1);
  EXPECT_EQ(readfile("d/42.jpg"), "the whole photo");
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
}

// Record ids of 247 and 251 digits give final names of 251 and 255 bytes.
TEST_F(SaveImage, StoresTheLongestNamesThereAre) {
  std::filesystem::create_directory("d");
  // Adding ".part" to the 255-byte name would give 260 bytes, and even the 251-byte one would
  // reach 256, past the 255 a name may have, so both need a shortened temporary name.
  for (size_t digits : {247, 251}) {
    std::string name = std::string(digits, '9') + ".jpg";
    std::string url = "http://img.framvik.example/photos/large/" + name;
    server.answer(url, {withstatus(200, "photo")});
    EXPECT_EQ(stored(url, "./d/"), 1) << screen.text();
    EXPECT_EQ(readfile("d/" + name), "photo");
  }
  EXPECT_EQ(screen.text(), "");
  // Two entries for two photos: no shortened temporary name is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("d"), {}), 2);
}

TEST_F(SaveImage, TakesItsTimesFromLastModified) {
  std::filesystem::create_directory("d");
  // Taken before the downloads and in whole seconds, as the file times are read, so a file written
  // in the same second still passes the comparison.
  const std::int64_t now = time(nullptr);
  // An instant of 0 marks the rows whose field must be ignored; their files keep the time of the
  // write.
  const std::tuple<const char*, const char*, std::int64_t> cases[] = {
      {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  // the field name in any case
      {"Last-Modified", "Sunday, 06-Nov-94 08:49:37 GMT", 0},         // other forms: the times of the write
      {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 +0000", 0},
      {"X-Other", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
  };
  for (const auto& [field, value, instant] : cases) {
    SCOPED_TRACE(std::string(field) + ": " + value);
    // A photo still standing would be taken as present, and the new answer with its field would
    // never be asked for.
    std::filesystem::remove("d/42.jpg");
    FakeAnswer a = withstatus(200, "p");
    a.fields = {{field, value}};
    server.answer(photo, {a});
    EXPECT_EQ(stored(photo, "./d/"), 1);
    if (instant) {
      EXPECT_EQ(mtimeof("d/42.jpg"), instant);
      // Nothing has read the file yet, so the access time is still the one that was set.
      EXPECT_EQ(atimeof("d/42.jpg"), instant);
    } else {
      EXPECT_GE(mtimeof("d/42.jpg"), now);
    }
  }
}

TEST_F(SaveImage, GivesTheTimeOnlyToTheFileItWrote) {
  std::filesystem::create_directory("d");
  writefile("d/42.jpg", "old");
  // The answer is queued but must not be used: the old photo stands, so neither its bytes nor its
  // date may change.
  server.answer(photo, {lastmodified("new", "Sun, 06 Nov 1994 08:49:37 GMT")});
  std::int64_t before = mtimeof("d/42.jpg");
  EXPECT_EQ(stored(photo, "./d/"), 1);
  EXPECT_EQ(mtimeof("d/42.jpg"), before);
  EXPECT_EQ(readfile("d/42.jpg"), "old");
}

TEST_F(SaveImage, AFailureToSetTheTimesLeavesTheResultOneAndTheFileWhole) {
  std::filesystem::create_directory("d");
  const std::int64_t now = time(nullptr);
  server.answer(photo, {lastmodified("the whole photo", "Sun, 06 Nov 1994 08:49:37 GMT")});
  // Set before the download, since the fault is built into the file when it is made.
  disk->failtimes = true;
  EXPECT_EQ(stored(photo, "./d/"), 1);
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(readfile("d/42.jpg"), "the whole photo");
  // The date of 1994 could not be set, so the file has the time of its writing.
  EXPECT_GE(mtimeof("d/42.jpg"), now);
  EXPECT_FALSE(std::filesystem::exists("d/42.jpg.part"));
}

// One row: the pieces a body arrives in, and whether it holds "Error".
struct SearchCase {
  const char* name;
  std::vector<std::string> pieces;
  bool found;
};

TEST(ErrorSearch, FindsTheFiveBytesWhereverThePiecesSplitThem) {
  // The search must carry its progress from piece to piece: "xxEr" then "rorxx" is a match, and an
  // empty piece in between must not reset it. A foreign byte must: "Erro", "x", "r" is none, nor
  // is "Err" followed by the byte 0xff and then "or". The lengths in the last row keep its NUL
  // bytes in the strings.
  const SearchCase cases[] = {
      {"inside a piece", {"abc", "xxErrorxx", "def"}, true},
      {"split E|rror", {"xxE", "rrorxx"}, true},
      {"split Er|ror", {"xxEr", "rorxx"}, true},
      {"split Err|or", {"xxErr", "orxx"}, true},
      {"split Erro|r", {"xxErro", "rxx"}, true},
      {"at the very start", {"Error and more"}, true},
      {"at the very end", {"some bytes, then ", "Error"}, true},
      {"over three pieces", {"E", "rr", "or"}, true},
      {"over five pieces with empty ones between", {"E", "", "r", "r", "", "o", "r"}, true},
      {"a long piece ending in Erro, then r", {std::string(100000, 'x') + "Erro", "r"}, true},
      {"no piece at all", {}, false},
      {"letter case counts", {"error", "ERROR", "eRROR"}, false},
      {"a byte between the halves", {"Erro", "x", "r"}, false},
      {"Erro at the end and nothing more", {"xxErro"}, false},
      {"the halves in the wrong order", {"ror", "Er"}, false},
      {"NUL and high bytes around", {std::string("\0Err\xff", 5), std::string("or\0", 3)}, false},
  };
  for (const SearchCase& c : cases) {
    // Each row needs its own search, or an unfinished "Erro" from one row could be completed by
    // the next.
    ErrorSearch search;
    for (const std::string& piece : c.pieces) search.add(piece);
    EXPECT_EQ(search.found(), c.found) << c.name;
  }
}

}  // namespace
